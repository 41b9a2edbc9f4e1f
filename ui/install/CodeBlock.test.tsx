import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { CodeBlock } from "./CodeBlock";

function listing(container: HTMLElement) {
  const pre = container.querySelector("pre.install-code-pre");
  const body = pre?.querySelector(":scope > code.install-code-body");
  const lines = Array.from(body?.querySelectorAll(":scope > div.install-code-line") ?? []);
  return {
    pre,
    body,
    lines: lines.map((line) => {
      const gutter = line.querySelector(":scope > span.install-code-gutter");
      const content = line.querySelector(":scope > span.install-code-content");
      return {
        number: gutter?.textContent,
        hidden: gutter?.getAttribute("aria-hidden"),
        text: content?.textContent,
        tokens: Array.from(content?.children ?? []).map((span) => `${span.textContent} => ${span.className}`),
      };
    }),
  };
}

describe("CodeBlock", () => {
  it("renders a markup snippet as numbered lines of coloured tokens", () => {
    const code = '<script\n  defer\n  src="https://x.test/morel.js"\n></script>';
    const { container } = render(<CodeBlock code={code} filePath="index.html" />);
    const { pre, body, lines } = listing(container);
    expect(pre).not.toBeNull();
    expect(body).not.toBeNull();
    expect(lines.map((line) => [line.number, line.hidden, line.text])).toEqual([
      ["1", "true", "<script"],
      ["2", "true", "  defer"],
      ["3", "true", '  src="https://x.test/morel.js"'],
      ["4", "true", "></script>"],
    ]);
    expect(lines[2].tokens).toEqual(["   => tok-plain", "src => tok-plain", '="https://x.test/morel.js" => tok-string']);
    expect(lines[3].tokens).toEqual(["> => tok-plain", "</script => tok-tag", "> => tok-plain"]);
  });

  it("picks the language from the path and the text", () => {
    const code = "import Script from 'next/script'";
    const asTsx = listing(render(<CodeBlock code={code} filePath="app/layout.tsx" />).container);
    expect(asTsx.lines[0].tokens[0]).toBe("import => tok-keyword");
    const asHtml = listing(render(<CodeBlock code={code} filePath="index.html" />).container);
    expect(asHtml.lines[0].tokens[0]).toBe("import => tok-plain");
    const noPath = listing(render(<CodeBlock code={code} />).container);
    expect(noPath.lines[0].tokens[0]).toBe("import => tok-keyword");
  });

  it.each([
    ["empty code", "", [["1", "\n"]]],
    [
      "a blank line inside a snippet",
      "a\n\nb",
      [
        ["1", "a"],
        ["2", "\n"],
        ["3", "b"],
      ],
    ],
  ])("keeps the height of lines without tokens: %s", (_, code, expected) => {
    const { lines } = listing(render(<CodeBlock code={code} filePath="x.tsx" />).container);
    expect(lines.map((line) => [line.number, line.text])).toEqual(expected);
    for (const line of lines) if (line.text === "\n") expect(line.tokens).toEqual([]);
  });
});
