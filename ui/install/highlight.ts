// Code highlighter for install snippets: two line-by-line tokenizers (markup and TSX) chosen by
// a simple rule. No parser and no state from one line to the next; for every line the token
// texts joined in order give back the line exactly.

export type CodeLanguage = "html" | "tsx";

export type TokenType = "tag" | "attr" | "string" | "plain" | "comment" | "keyword" | "component" | "punct";

export interface CodeToken {
  type: TokenType;
  /** Never empty. */
  text: string;
}

const KEYWORDS: ReadonlySet<string> = new Set([
  "import",
  "from",
  "export",
  "default",
  "function",
  "return",
  "type",
  "const",
  "let",
  "var",
]);

export function detectCodeLanguage(code: string, filePath?: string): CodeLanguage {
  const path = filePath ?? "";
  if (path.endsWith(".html")) return "html";
  if (path.endsWith(".tsx") || path.endsWith(".ts") || code.includes("import ") || code.includes("export ")) {
    return "tsx";
  }
  return code.trimStart().startsWith("<") ? "html" : "tsx";
}

// One capture group, so `split` keeps every separator as a piece of its own.
const MARKUP_SEPARATOR = /(<\/?[\w-]+|\/?>|\s+|="[^"]*"|='[^']*'|="[^"]*"[^>]*)/;
const UNQUOTED_ATTRIBUTE = /^[\w-]+=/;

function classifyMarkupPiece(piece: string): CodeToken[] {
  if (piece.startsWith("</") || (piece.startsWith("<") && !piece.startsWith("<!"))) {
    return [{ type: "tag", text: piece }];
  }
  if (UNQUOTED_ATTRIBUTE.test(piece)) {
    const eq = piece.indexOf("=");
    return [
      { type: "attr", text: piece.slice(0, eq) },
      { type: "string", text: piece.slice(eq) },
    ];
  }
  if (piece.startsWith('="') || piece.startsWith("='")) return [{ type: "string", text: piece }];
  return [{ type: "plain", text: piece }];
}

export function tokenizeMarkupLine(line: string): CodeToken[] {
  return line
    .split(MARKUP_SEPARATOR)
    .filter((piece) => piece !== "")
    .flatMap(classifyMarkupPiece);
}

// TSX rules, tried in order at each position; the first that matches the rest of the line
// gives the next token. Comments need a search rather than a pattern and come first.
const STRING = /^('(?:\\.|[^'\\])*'|"(?:\\.|[^"\\])*")/;
const IDENTIFIER = /^[A-Za-z_$][\w$]*/;
const TAG = /^<\/?[A-Za-z][\w.]*/;
const ATTRIBUTE = /^[\w-]+(?==)/;
const PUNCTUATION = /^[{}()[\];:.,<>/=]/;

function identifierType(word: string): TokenType {
  if (KEYWORDS.has(word)) return "keyword";
  return /^[A-Z]/.test(word) ? "component" : "plain";
}

function nextScriptToken(rest: string): CodeToken {
  if (rest.startsWith("//")) return { type: "comment", text: rest };
  if (rest.startsWith("/*")) {
    const end = rest.indexOf("*/");
    return { type: "comment", text: end < 0 ? rest : rest.slice(0, end + 2) };
  }
  let match = STRING.exec(rest);
  if (match) return { type: "string", text: match[0] };
  match = IDENTIFIER.exec(rest);
  if (match) return { type: identifierType(match[0]), text: match[0] };
  match = TAG.exec(rest);
  if (match) return { type: "tag", text: match[0] };
  match = ATTRIBUTE.exec(rest);
  if (match) return { type: "attr", text: match[0] };
  match = PUNCTUATION.exec(rest);
  if (match) return { type: "punct", text: match[0] };
  return { type: "plain", text: rest[0] };
}

export function tokenizeScriptLine(line: string): CodeToken[] {
  const tokens: CodeToken[] = [];
  let at = 0;
  while (at < line.length) {
    const token = nextScriptToken(line.slice(at));
    tokens.push(token);
    at += token.text.length;
  }
  return tokens;
}

export function tokenizeCode(code: string, language: CodeLanguage): CodeToken[][] {
  const tokenizeLine = language === "html" ? tokenizeMarkupLine : tokenizeScriptLine;
  return code.split("\n").map(tokenizeLine);
}
