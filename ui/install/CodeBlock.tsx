import { detectCodeLanguage, tokenizeCode } from "./highlight";
import "../design/code.css";

export interface CodeBlockProps {
  code: string;
  filePath?: string;
}

/** A read-only listing of a snippet with line numbers and coloured tokens. */
export function CodeBlock({ code, filePath }: CodeBlockProps) {
  const lines = tokenizeCode(code, detectCodeLanguage(code, filePath));
  return (
    <pre className="install-code-pre">
      <code className="install-code-body">
        {lines.map((tokens, index) => (
          <div className="install-code-line" key={index}>
            <span className="install-code-gutter" aria-hidden="true">
              {index + 1}
            </span>
            <span className="install-code-content">
              {tokens.length === 0
                ? "\n"
                : tokens.map((token, at) => (
                    <span className={`tok-${token.type}`} key={at}>
                      {token.text}
                    </span>
                  ))}
            </span>
          </div>
        ))}
      </code>
    </pre>
  );
}
