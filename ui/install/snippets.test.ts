import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../settings", () => ({ trackerScriptUrl: "https://cdn.morel.test/morel.js" }));

import {
  buildNextAppLayout,
  buildNextPagesApp,
  buildNextPagesDocument,
  buildScriptTag,
  getInstallGuide,
  listInstallGuides,
  makeLiveKey,
  makeSnippetOptions,
  nextScriptAttributeLines,
  scriptAttributes,
} from "./snippets";

const SITE = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
const KEY = "mo_live_3f2504e04f8911d39a0c0305e82c3301";
const SRC = "https://cdn.morel.test/morel.js";

const PLAIN_TAG = ["<script", "  defer", `  src="${SRC}"`, `  data-key="${KEY}"`, "></script>"].join("\n");

const APP_LAYOUT = [
  "import Script from 'next/script'",
  "",
  "export default function RootLayout({",
  "  children,",
  "}: {",
  "  children: React.ReactNode",
  "}) {",
  "  return (",
  '    <html lang="en">',
  "      <body>",
  "        {children}",
  "        <Script",
  `          src="${SRC}"`,
  `          data-key="${KEY}"`,
  '          strategy="afterInteractive"',
  "        />",
  "      </body>",
  "    </html>",
  "  )",
  "}",
].join("\n");

const PAGES_APP = [
  "import type { AppProps } from 'next/app'",
  "import Script from 'next/script'",
  "",
  "export default function App({ Component, pageProps }: AppProps) {",
  "  return (",
  "    <>",
  "      <Component {...pageProps} />",
  "      <Script",
  `        src="${SRC}"`,
  `        data-key="${KEY}"`,
  '        strategy="afterInteractive"',
  "      />",
  "    </>",
  "  )",
  "}",
].join("\n");

const PAGES_DOCUMENT = [
  "import { Html, Head, Main, NextScript } from 'next/document'",
  "",
  "export default function Document() {",
  "  return (",
  '    <Html lang="en">',
  "      <Head />",
  "      <body>",
  "        <Main />",
  "        <NextScript />",
  "        <script",
  "          defer",
  `          src="${SRC}"`,
  `          data-key="${KEY}"`,
  "        ></script>",
  "      </body>",
  "    </Html>",
  "  )",
  "}",
].join("\n");

describe("makeLiveKey", () => {
  it.each([
    ["a dashed UUID loses its dashes", SITE, KEY],
    ["an id without dashes is appended unchanged", "abc123", "mo_live_abc123"],
    ["upper case stays upper case", "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "mo_live_3F2504E04F8911D39A0C0305E82C3301"],
    ["any text is taken, not validated", "not-a-uuid", "mo_live_notauuid"],
  ])("%s", (_, siteId, expected) => {
    expect(makeLiveKey(siteId)).toBe(expected);
  });

  it("gives 40 characters for a UUID", () => {
    expect(makeLiveKey(SITE)).toHaveLength(40);
  });
});

describe("makeSnippetOptions", () => {
  it("uses the tracker address, the live key and no debug", () => {
    expect(makeSnippetOptions(SITE)).toEqual({ src: SRC, liveKey: KEY, debug: false });
  });
});

describe("scriptAttributes and nextScriptAttributeLines", () => {
  const options = { src: SRC, liveKey: KEY, debug: false };

  it.each([
    [false, ["defer", `src="${SRC}"`, `data-key="${KEY}"`]],
    [true, ["defer", `src="${SRC}"`, `data-key="${KEY}"`, 'data-debug="true"']],
  ])("plain tag attributes with debug %s", (debug, expected) => {
    expect(scriptAttributes({ ...options, debug })).toEqual(expected);
  });

  it.each([
    [false, [`>src="${SRC}"`, `>data-key="${KEY}"`, '>strategy="afterInteractive"']],
    [true, [`>src="${SRC}"`, `>data-key="${KEY}"`, '>data-debug="true"', '>strategy="afterInteractive"']],
  ])("Script element attribute lines with debug %s", (debug, expected) => {
    expect(nextScriptAttributeLines({ ...options, debug }, ">")).toEqual(expected);
  });

  it("writes values verbatim, without escaping", () => {
    expect(scriptAttributes({ src: 'a"b&c', liveKey: "<k>", debug: false })).toEqual([
      "defer",
      'src="a"b&c"',
      'data-key="<k>"',
    ]);
  });
});

describe("snippet files", () => {
  it.each([
    ["plain script tag", buildScriptTag, PLAIN_TAG, 5],
    ["app/layout.tsx", buildNextAppLayout, APP_LAYOUT, 20],
    ["pages/_app.tsx", buildNextPagesApp, PAGES_APP, 15],
    ["pages/_document.tsx", buildNextPagesDocument, PAGES_DOCUMENT, 18],
  ])("%s has its exact text and line count and no final line feed", (_, build, expected, lineCount) => {
    const code = build(SITE);
    expect(code).toBe(expected);
    expect(code.split("\n")).toHaveLength(lineCount);
    expect(code.endsWith("\n")).toBe(false);
  });

  it("never puts defer on the Script element nor strategy on the plain tag", () => {
    for (const code of [buildNextAppLayout(SITE), buildNextPagesApp(SITE)]) expect(code).not.toContain("defer");
    for (const code of [buildScriptTag(SITE), buildNextPagesDocument(SITE)]) expect(code).not.toContain("strategy");
  });
});

describe("listInstallGuides", () => {
  const guides = listInstallGuides(SITE);

  it("lists the six stacks in order with their labels, instructions and files", () => {
    expect(
      guides.map((guide) => [guide.id, guide.label, guide.instruction, guide.blocks.map((block) => block.filePath)]),
    ).toEqual([
      ["html", "Plain HTML", "Paste the script tag immediately before </body> in each HTML file.", ["index.html"]],
      ["react-vite", "React / Vite", "Open index.html in your project root and paste before </body>.", ["index.html"]],
      [
        "next-app",
        "Next.js App Router",
        "Add this to app/layout.tsx inside <body>, after {children}.",
        ["app/layout.tsx"],
      ],
      [
        "next-pages",
        "Next.js Pages Router",
        "Add to one file only \u2014 _app.tsx is usually enough.",
        ["pages/_app.tsx", "pages/_document.tsx"],
      ],
      [
        "no-code",
        "Webflow / Framer / Shopify",
        "Paste in your platform\u2019s custom code area before </body>. Webflow: Project Settings \u2192 Custom Code \u2192 Footer. Framer: Site Settings \u2192 Custom Code \u2192 End of <body> tag. Shopify: Online Store \u2192 Themes \u2192 Edit code \u2192 theme.liquid, before </body>.",
        ["Footer custom code"],
      ],
      [
        "wordpress",
        "WordPress",
        "Paste before </body> in footer.php (child theme recommended), or use a footer custom code plugin such as \u201CInsert Headers and Footers\u201D.",
        ["footer.php"],
      ],
    ]);
  });

  it("gives each block the code of its file", () => {
    expect(Object.fromEntries(guides.map((guide) => [guide.id, guide.blocks.map((block) => block.code)]))).toEqual({
      html: [PLAIN_TAG],
      "react-vite": [PLAIN_TAG],
      "next-app": [APP_LAYOUT],
      "next-pages": [PAGES_APP, PAGES_DOCUMENT],
      "no-code": [PLAIN_TAG],
      wordpress: [PLAIN_TAG],
    });
  });

  it("never carries a debug attribute or anything but the public live key", () => {
    for (const guide of guides) {
      for (const block of guide.blocks) {
        expect(block.code).not.toContain("data-debug");
        expect(block.code).not.toMatch(/api-key|apikey|data-api-url/);
      }
    }
  });
});

describe("getInstallGuide", () => {
  it("returns the guide with the requested id", () => {
    expect(getInstallGuide(SITE, "next-pages")).toEqual(listInstallGuides(SITE)[3]);
  });

  it.each(["shopify", "", "HTML"])("fails for the unknown id %j", (id) => {
    expect(() => getInstallGuide(SITE, id)).toThrow(new Error(`Unknown install platform: ${id}`));
  });
});

describe("trackerScriptUrl", () => {
  afterEach(() => {
    vi.doUnmock("../settings");
    vi.resetModules();
  });

  it("changes the src value of every snippet and nothing else", async () => {
    const other = "https://static.example.org/t/morel.js";
    vi.resetModules();
    vi.doMock("../settings", () => ({ trackerScriptUrl: other }));
    const fresh = await import("./snippets");
    const before = listInstallGuides(SITE);
    const after = fresh.listInstallGuides(SITE);
    expect(after.map((guide) => guide.blocks.map((block) => block.code))).toEqual(
      before.map((guide) => guide.blocks.map((block) => block.code.split(`src="${SRC}"`).join(`src="${other}"`))),
    );
    expect(after.flatMap((guide) => guide.blocks.map((block) => block.code)).join("\n")).not.toContain(SRC);
  });
});
