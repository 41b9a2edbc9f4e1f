import { describe, expect, it } from "vitest";
import { buildNextAppLayout, buildNextPagesApp, buildNextPagesDocument, buildScriptTag } from "./snippets";
import {
  type CodeToken,
  detectCodeLanguage,
  tokenizeCode,
  tokenizeMarkupLine,
  tokenizeScriptLine,
} from "./highlight";

// Tokens in a readable form: one "text => type" entry per token.
const show = (tokens: CodeToken[]) => tokens.map((token) => `${JSON.stringify(token.text)} => ${token.type}`);

describe("detectCodeLanguage", () => {
  it.each([
    ["<script></script>", "index.html", "html"],
    ["import x from 'y'", "index.html", "html"],
    ["<div />", "app/layout.tsx", "tsx"],
    ["<div />", "lib/x.ts", "tsx"],
    ['<script src="x"></script>', "footer.php", "html"],
    ['<script src="x"></script>', "Footer custom code", "html"],
    ["<div>exported</div>", undefined, "html"],
    ["<div>export default</div>", undefined, "tsx"],
    ["<div>\nexport const a = 1", undefined, "tsx"],
    ["  \n  <p>import</p>", undefined, "html"],
    ["<p>import x</p>", undefined, "tsx"],
    ["const a = 1", undefined, "tsx"],
    ["", undefined, "tsx"],
  ])("%j with path %j is %s", (code, path, expected) => {
    expect(detectCodeLanguage(code, path)).toBe(expected);
  });

  it("gives html for the markup guides and tsx for the Next.js files", () => {
    const site = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    expect(detectCodeLanguage(buildScriptTag(site), "index.html")).toBe("html");
    expect(detectCodeLanguage(buildScriptTag(site), "Footer custom code")).toBe("html");
    expect(detectCodeLanguage(buildScriptTag(site), "footer.php")).toBe("html");
    expect(detectCodeLanguage(buildNextAppLayout(site), "app/layout.tsx")).toBe("tsx");
    expect(detectCodeLanguage(buildNextPagesApp(site), "pages/_app.tsx")).toBe("tsx");
    expect(detectCodeLanguage(buildNextPagesDocument(site), "pages/_document.tsx")).toBe("tsx");
  });
});

describe("tokenizeMarkupLine", () => {
  it.each([
    ["<script", ['"<script" => tag']],
    ["  defer", ['"  " => plain', '"defer" => plain']],
    [
      '  src="https://cdn.morel.test/morel.js"',
      ['"  " => plain', '"src" => plain', '"=\\"https://cdn.morel.test/morel.js\\"" => string'],
    ],
    ["></script>", ['">" => plain', '"</script" => tag', '">" => plain']],
    ["<!doctype html>", ['"<!doctype" => plain', '" " => plain', '"html" => plain', '">" => plain']],
    ["<br/>", ['"<br" => tag', '"/>" => plain']],
    ["<a href=x>", ['"<a" => tag', '" " => plain', '"href" => attr', '"=x" => string', '">" => plain']],
    ["<a data-k='v'>", ['"<a" => tag', '" " => plain', '"data-k" => plain', "\"='v'\" => string", '">" => plain']],
    ["<x a=b=c>", ['"<x" => tag', '" " => plain', '"a" => attr', '"=b=c" => string', '">" => plain']],
    ['<x a="unclosed>', ['"<x" => tag', '" " => plain', '"a" => attr', '"=\\"unclosed" => string', '">" => plain']],
    ["plain text", ['"plain" => plain', '" " => plain', '"text" => plain']],
    ["", []],
  ])("%j", (line, expected) => {
    expect(show(tokenizeMarkupLine(line))).toEqual(expected);
  });
});

describe("tokenizeScriptLine", () => {
  it.each([
    [
      "import Script from 'next/script'",
      [
        '"import" => keyword',
        '" " => plain',
        '"Script" => component',
        '" " => plain',
        '"from" => keyword',
        '" " => plain',
        "\"'next/script'\" => string",
      ],
    ],
    ["React.ReactNode", ['"React" => component', '"." => punct', '"ReactNode" => component']],
    ["{children}", ['"{" => punct', '"children" => plain', '"}" => punct']],
    [
      "{...pageProps}",
      ['"{" => punct', '"." => punct', '"." => punct', '"." => punct', '"pageProps" => plain', '"}" => punct'],
    ],
    ['src="x"', ['"src" => plain', '"=" => punct', '"\\"x\\"" => string']],
    ['data-key="k"', ['"data" => plain', '"-key" => attr', '"=" => punct', '"\\"k\\"" => string']],
    ["<Script", ['"<Script" => tag']],
    ["</Html.Body>", ['"</Html.Body" => tag', '">" => punct']],
    ["<>", ['"<" => punct', '">" => punct']],
    ["</>", ['"<" => punct', '"/" => punct', '">" => punct']],
    ["// note", ['"// note" => comment']],
    ["a // b 'c'", ['"a" => plain', '" " => plain', "\"// b 'c'\" => comment"]],
    ["/* a */ b", ['"/* a */" => comment', '" " => plain', '"b" => plain']],
    ["/*/ x", ['"/*/" => comment', '" " => plain', '"x" => plain']],
    ["/* open to the end", ['"/* open to the end" => comment']],
    ["'https://x.test/a' // c", ["\"'https://x.test/a'\" => string", '" " => plain', '"// c" => comment']],
    ["'a\\'b'", ["\"'a\\\\'b'\" => string"]],
    ["'open", ["\"'\" => plain", '"open" => plain']],
    ["$x _y", ['"$x" => plain', '" " => plain', '"_y" => plain']],
    ["type T = 1;", [
      '"type" => keyword',
      '" " => plain',
      '"T" => component',
      '" " => plain',
      '"=" => punct',
      '" " => plain',
      '"1" => plain',
      '";" => punct',
    ]],
    ["9-x=1", ['"9-x" => attr', '"=" => punct', '"1" => plain']],
    ["@#", ['"@" => plain', '"#" => plain']],
    ["", []],
  ])("%j", (line, expected) => {
    expect(show(tokenizeScriptLine(line))).toEqual(expected);
  });
});

describe("tokenizeCode", () => {
  it("cuts at every line feed, a final one included", () => {
    expect(tokenizeCode("a\n\nb\n", "tsx").map((tokens) => tokens.map((token) => token.text).join(""))).toEqual([
      "a",
      "",
      "b",
      "",
    ]);
  });

  it("uses the tokenizer of the language", () => {
    expect(show(tokenizeCode("<a b='c'>", "html")[0])).toEqual(show(tokenizeMarkupLine("<a b='c'>")));
    expect(show(tokenizeCode("<a b='c'>", "tsx")[0])).toEqual(show(tokenizeScriptLine("<a b='c'>")));
  });

  const site = "3F2504E0-4f89-11d3-9a0c-0305e82c3301";
  const samples = [
    buildScriptTag(site),
    buildNextAppLayout(site),
    buildNextPagesApp(site),
    buildNextPagesDocument(site),
    "<!doctype html>\n<p class=a id=\"b\" data-x='y'>t\u00e9xt \u{1F600}</p>\t\n",
    "const s = \"a\\\"b\" /* c */ + 'd' // e\n/* open\n<A.B x-y={1} />",
    "=\"\" ='' =\"x\"y> <- \\ ` ~",
  ];

  it.each(samples.flatMap((code) => (["html", "tsx"] as const).map((language) => [language, code] as const)))(
    "in %s mode every line's tokens join back to the line, none empty: %j",
    (language, code) => {
      const lines = code.split("\n");
      const tokenized = tokenizeCode(code, language);
      expect(tokenized).toHaveLength(lines.length);
      tokenized.forEach((tokens, index) => {
        expect(tokens.map((token) => token.text).join("")).toBe(lines[index]);
        for (const token of tokens) expect(token.text).not.toBe("");
      });
    },
  );
});
