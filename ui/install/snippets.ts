// Install snippets: the text a site owner pastes into their website so that visitors' browsers
// load the tracker. Pure text functions; the snippet carries only the site's public live key,
// never backend credentials (the tracker copy at `trackerScriptUrl` holds its own).
import { trackerScriptUrl } from "../settings";

export type InstallPlatformId = "html" | "react-vite" | "next-app" | "next-pages" | "no-code" | "wordpress";

export interface SnippetOptions {
  src: string;
  liveKey: string;
  debug: boolean;
}

export interface SnippetBlock {
  /** Path relative to the project root, or for site builders the name of the editor field. */
  filePath: string;
  /** Lines joined by "\n", never ending with one. */
  code: string;
}

export interface InstallGuide {
  id: InstallPlatformId;
  label: string;
  instruction: string;
  /** The first block is the primary file; any further ones are alternatives. */
  blocks: SnippetBlock[];
}

const LIVE_KEY_PREFIX = "mo_live_";

export function makeLiveKey(siteId: string): string {
  return LIVE_KEY_PREFIX + siteId.replace(/-/g, "");
}

export function makeSnippetOptions(siteId: string): SnippetOptions {
  return { src: trackerScriptUrl, liveKey: makeLiveKey(siteId), debug: false };
}

// Values go in verbatim, unescaped: they are a URL from the build settings and a key made of
// the site id.
function attribute(name: string, value: string): string {
  return `${name}="${value}"`;
}

function indent(spaces: number, lines: string[]): string[] {
  const pad = " ".repeat(spaces);
  return lines.map((line) => (line === "" ? line : pad + line));
}

export function scriptAttributes(options: SnippetOptions): string[] {
  const attributes = ["defer", attribute("src", options.src), attribute("data-key", options.liveKey)];
  if (options.debug) attributes.push(attribute("data-debug", "true"));
  return attributes;
}

function scriptTagLines(options: SnippetOptions): string[] {
  return ["<script", ...indent(2, scriptAttributes(options)), "></script>"];
}

export function buildScriptTag(siteId: string): string {
  return scriptTagLines(makeSnippetOptions(siteId)).join("\n");
}

export function nextScriptAttributeLines(options: SnippetOptions, indentText: string): string[] {
  const attributes = [attribute("src", options.src), attribute("data-key", options.liveKey)];
  if (options.debug) attributes.push(attribute("data-debug", "true"));
  attributes.push(attribute("strategy", "afterInteractive"));
  return attributes.map((line) => indentText + line);
}

export function buildNextAppLayout(siteId: string): string {
  const options = makeSnippetOptions(siteId);
  return [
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
    ...nextScriptAttributeLines(options, " ".repeat(10)),
    "        />",
    "      </body>",
    "    </html>",
    "  )",
    "}",
  ].join("\n");
}

export function buildNextPagesApp(siteId: string): string {
  const options = makeSnippetOptions(siteId);
  return [
    "import type { AppProps } from 'next/app'",
    "import Script from 'next/script'",
    "",
    "export default function App({ Component, pageProps }: AppProps) {",
    "  return (",
    "    <>",
    "      <Component {...pageProps} />",
    "      <Script",
    ...nextScriptAttributeLines(options, " ".repeat(8)),
    "      />",
    "    </>",
    "  )",
    "}",
  ].join("\n");
}

export function buildNextPagesDocument(siteId: string): string {
  return [
    "import { Html, Head, Main, NextScript } from 'next/document'",
    "",
    "export default function Document() {",
    "  return (",
    '    <Html lang="en">',
    "      <Head />",
    "      <body>",
    "        <Main />",
    "        <NextScript />",
    ...indent(8, scriptTagLines(makeSnippetOptions(siteId))),
    "      </body>",
    "    </Html>",
    "  )",
    "}",
  ].join("\n");
}

interface GuideSpec {
  id: InstallPlatformId;
  label: string;
  instruction: string;
  blocks: Array<{ filePath: string; build: (siteId: string) => string }>;
}

// One row per stack, in the order the stack tabs show them.
const GUIDES: readonly GuideSpec[] = [
  {
    id: "html",
    label: "Plain HTML",
    instruction: "Paste the script tag immediately before </body> in each HTML file.",
    blocks: [{ filePath: "index.html", build: buildScriptTag }],
  },
  {
    id: "react-vite",
    label: "React / Vite",
    instruction: "Open index.html in your project root and paste before </body>.",
    blocks: [{ filePath: "index.html", build: buildScriptTag }],
  },
  {
    id: "next-app",
    label: "Next.js App Router",
    instruction: "Add this to app/layout.tsx inside <body>, after {children}.",
    blocks: [{ filePath: "app/layout.tsx", build: buildNextAppLayout }],
  },
  {
    id: "next-pages",
    label: "Next.js Pages Router",
    instruction: "Add to one file only \u2014 _app.tsx is usually enough.",
    blocks: [
      { filePath: "pages/_app.tsx", build: buildNextPagesApp },
      { filePath: "pages/_document.tsx", build: buildNextPagesDocument },
    ],
  },
  {
    id: "no-code",
    label: "Webflow / Framer / Shopify",
    instruction:
      "Paste in your platform\u2019s custom code area before </body>. " +
      "Webflow: Project Settings \u2192 Custom Code \u2192 Footer. " +
      "Framer: Site Settings \u2192 Custom Code \u2192 End of <body> tag. " +
      "Shopify: Online Store \u2192 Themes \u2192 Edit code \u2192 theme.liquid, before </body>.",
    blocks: [{ filePath: "Footer custom code", build: buildScriptTag }],
  },
  {
    id: "wordpress",
    label: "WordPress",
    instruction:
      "Paste before </body> in footer.php (child theme recommended), or use a footer custom code " +
      "plugin such as \u201CInsert Headers and Footers\u201D.",
    blocks: [{ filePath: "footer.php", build: buildScriptTag }],
  },
];

export function listInstallGuides(siteId: string): InstallGuide[] {
  return GUIDES.map((guide) => ({
    id: guide.id,
    label: guide.label,
    instruction: guide.instruction,
    blocks: guide.blocks.map((block) => ({ filePath: block.filePath, code: block.build(siteId) })),
  }));
}

export function getInstallGuide(siteId: string, platformId: string): InstallGuide {
  const guide = listInstallGuides(siteId).find((entry) => entry.id === platformId);
  if (!guide) throw new Error(`Unknown install platform: ${platformId}`);
  return guide;
}
