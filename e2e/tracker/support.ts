// Harness of the tracker suites: the served tracker copy and small pages on one loopback
// server, a stand-in ingest endpoint on another origin (so every batch goes through CORS as
// on a real site), and pages in Debian's Chromium with the page clock under the test's control.
import { createServer, type IncomingHttpHeaders, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { BrowserContext, ConsoleMessage, Page, Request } from "playwright-core";
import { buildServed } from "../../tracker/build.mjs";
import { launchChromium, type ChromiumHandle } from "../support/chromium";
import { serveStatic, type StaticServer } from "../support/static-server";

export const SITE_ID = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
export const LIVE_KEY = "mo_live_3f2504e04f8911d39a0c0305e82c3301";
export const API_KEY = "ingest-test-key";
export const VIEWPORT = { width: 1000, height: 800 };
/** Fake time at which every page's clock stands still while it loads (the tracker reads it). */
export const T0 = Date.UTC(2026, 0, 15, 9, 0, 0);

export interface TrackedRow {
  site_id: string;
  source: string;
  type: string;
  x: number | null;
  y: number | null;
  scroll_depth: number | null;
  page_url: string;
  viewport_width: number | null;
}

export interface ReceivedRequest {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

/** Stand-in for the backend's ingest endpoint: records requests, answers as told. */
export interface Ingest {
  url: string;
  requests: ReceivedRequest[];
  /** The bodies of the POSTs received so far, parsed, in arrival order. */
  batches(): TrackedRow[][];
  /** Status for the next POSTs, in order; once used up, 201. */
  statuses: number[];
  /** Holds every POST answer until `release` is called. */
  hold(): void;
  release(): void;
  waitForPosts(count: number): Promise<void>;
  /** Closes the port so that connections are refused; `listenAgain` reopens the same port. */
  refuse(): Promise<void>;
  listenAgain(): Promise<void>;
  /** Answers a request that reached another server (the page server's `/rest/`), as its own. */
  handle(req: IncomingMessage, res: ServerResponse): Promise<void>;
  close(): Promise<void>;
}

export async function waitUntil(what: string, check: () => boolean | Promise<boolean>, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk: string) => (body += chunk));
    req.on("end", () => resolve(body));
    req.on("error", reject);
  });
}

export async function startIngest(): Promise<Ingest> {
  const requests: ReceivedRequest[] = [];
  const sockets = new Set<Socket>();
  let held: Array<() => void> | null = null;
  const cors = { "Access-Control-Allow-Origin": "*" };

  const handler = async (req: IncomingMessage, res: ServerResponse) => {
    const body = await readBody(req);
    requests.push({ method: req.method ?? "", url: req.url ?? "", headers: req.headers, body });
    if (req.method === "OPTIONS") {
      res.writeHead(200, {
        ...cors,
        "Access-Control-Allow-Methods": "GET,HEAD,PUT,PATCH,POST,DELETE,OPTIONS",
        "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "",
        "Access-Control-Max-Age": "600",
      });
      res.end();
      return;
    }
    const isBatch = req.method === "POST" && (req.url ?? "").startsWith("/rest/v1/events");
    const status = isBatch && ingest.statuses.length > 0 ? ingest.statuses.shift()! : 201;
    const answer = () => {
      if (status >= 400) {
        res.writeHead(status, { ...cors, "Content-Type": "application/json" });
        res.end(JSON.stringify({ code: "42501", message: "denied", details: null, hint: null }));
      } else {
        res.writeHead(status, cors).end();
      }
    };
    if (held && isBatch) held.push(answer);
    else answer();
  };

  let server: Server = createServer(handler);
  const track = (s: Server) => s.on("connection", (socket: Socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  track(server);
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address() as AddressInfo;

  const ingest: Ingest = {
    url: `http://127.0.0.1:${port}`,
    requests,
    statuses: [],
    batches: () =>
      requests
        .filter((r) => r.method === "POST" && r.url.startsWith("/rest/v1/events"))
        .map((r) => JSON.parse(r.body) as TrackedRow[]),
    hold() {
      held = [];
    },
    release() {
      const waiting = held ?? [];
      held = null;
      for (const answer of waiting) answer();
    },
    waitForPosts: (count) => waitUntil(`${count} ingest POSTs`, () => ingest.batches().length >= count),
    async refuse() {
      await new Promise<void>((ok) => {
        server.close(() => ok());
        for (const socket of sockets) socket.destroy();
      });
    },
    handle: handler,
    async listenAgain() {
      server = createServer(handler);
      track(server);
      await new Promise<void>((ok) => server.listen(port, "127.0.0.1", ok));
    },
    async close() {
      ingest.release();
      for (const socket of sockets) socket.destroy();
      await new Promise<void>((ok) => server.close(() => ok()));
    },
  };
  return ingest;
}

function escapeAttribute(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
}

/** The tracker's script tag; every attribute given is written, `null` leaves it out. */
export function trackerTag(attributes: Record<string, string | null>, extra = "defer"): string {
  const written = Object.entries(attributes)
    .filter((entry): entry is [string, string] => entry[1] !== null)
    .map(([name, value]) => ` ${name}="${escapeAttribute(value)}"`)
    .join("");
  return `<script ${extra} src="/morel.js"${written}></script>`;
}

export function page(body: string, head = ""): string {
  // The empty icon keeps the browser from asking for /favicon.ico (and logging its 404).
  return `<!doctype html><html><head><meta charset="utf-8"><title>fixture</title><link rel="icon" href="data:,">${head}</head>` +
    `<body style="margin:0">${body}</body></html>`;
}

export interface TrackerHarness {
  chromium: ChromiumHandle;
  ingest: Ingest;
  site: StaticServer;
  /** Registers `html` at `path` on the page server. */
  serve(path: string, html: string): string;
  /** The usual attributes: live key, ingest URL and key. */
  attributes(overrides?: Record<string, string | null>): Record<string, string | null>;
  /**
   * Opens `path` on the page server (or an absolute URL) in a fresh browser context.
   * `ingestUrl` is where this page's tracker posts (the stand-in ingest endpoint by default).
   */
  open(path: string, options?: { clock?: boolean; ingestUrl?: string }): Promise<OpenPage>;
  close(): Promise<void>;
}

export interface OpenPage {
  context: BrowserContext;
  page: Page;
  /** Uncaught errors and unhandled rejections of the page. */
  errors: string[];
  console: ConsoleMessage[];
  /** Waits until `count` ingest POSTs of this page have ended (answered or failed). */
  settled(count: number): Promise<void>;
  /** Runs the tracker's own flush now, without moving the clock (its `beforeunload` listener). */
  flushNow(): Promise<void>;
  /**
   * Proves a negative: sends a probe from the page to the ingest origin (preflighted like a
   * batch) and waits for it, so that any batch the tracker had started before has arrived too.
   */
  probe(): Promise<void>;
  /** Scrolls the page ("window") or an element (a selector) and waits for its scroll event. */
  scrollAndWait(target: string, top: number): Promise<void>;
}

export async function startHarness(): Promise<TrackerHarness> {
  const served = await buildServed();
  const pages = new Map<string, string>();
  const root = mkdtempSync(join(tmpdir(), "morel-tracker-pages-"));
  const site = await serveStatic(root, {
    routes: [
      (req, res) => {
        const path = new URL(req.url ?? "/", "http://x").pathname;
        // The backend on the page's own origin, as a self-hosted site may have it.
        if (path.startsWith("/rest/")) {
          void ingest.handle(req, res);
          return true;
        }
        if (path === "/morel.js") {
          res.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8", "Cache-Control": "no-store" });
          res.end(served);
          return true;
        }
        const html = pages.get(path);
        if (html === undefined) return false;
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
        res.end(html);
        return true;
      },
    ],
  });
  const ingest = await startIngest();
  const chromium = await launchChromium();
  const contexts: BrowserContext[] = [];

  return {
    chromium,
    ingest,
    site,
    serve(path, html) {
      pages.set(path, html);
      return site.url + path;
    },
    attributes: (overrides = {}) => ({
      "data-key": LIVE_KEY,
      "data-api-url": ingest.url,
      "data-api-key": API_KEY,
      ...overrides,
    }),
    async open(path, { clock = true, ingestUrl = ingest.url } = {}) {
      const context = await chromium.browser.newContext({ viewport: VIEWPORT });
      contexts.push(context);
      const pg = await context.newPage();
      const errors: string[] = [];
      const messages: ConsoleMessage[] = [];
      pg.on("pageerror", (error) => errors.push(String(error)));
      pg.on("console", (message) => messages.push(message));
      let ended = 0;
      const isIngestPost = (request: Request) =>
        request.method() === "POST" && request.url().startsWith(ingestUrl + "/rest/v1/events");
      pg.on("requestfinished", (request) => isIngestPost(request) && ended++);
      pg.on("requestfailed", (request) => isIngestPost(request) && ended++);
      if (clock) {
        // Installed a little earlier so that pausing is a step forward, then frozen: time moves
        // only when a test runs the clock.
        await pg.clock.install({ time: T0 - 1000 });
        await pg.clock.pauseAt(T0);
      }
      await pg.goto(/^https?:/.test(path) ? path : site.url + path);
      return {
        context,
        page: pg,
        errors,
        console: messages,
        async settled(count) {
          await waitUntil(`${count} ingest requests to end`, () => ended >= count);
          // One round trip through the page's event loop, so that the tracker has seen the end too.
          await pg.evaluate(() => 0);
        },
        async probe() {
          const before = ingest.requests.filter((r) => r.url === "/probe" && r.method === "POST").length;
          await pg.evaluate(
            (url) => fetch(url + "/probe", { method: "POST", headers: { "X-Probe": "1" }, body: "p" }).then(() => 0),
            ingest.url,
          );
          await waitUntil("the probe", () => ingest.requests.filter((r) => r.url === "/probe" && r.method === "POST").length > before);
        },
        async flushNow() {
          await pg.evaluate(() => void window.dispatchEvent(new Event("beforeunload")));
        },
        async scrollAndWait(target, top) {
          await pg.evaluate(
            ([selector, y]) =>
              new Promise<void>((resolve) => {
                const element = selector === "window" ? null : document.querySelector(selector as string);
                const eventTarget: EventTarget = element ?? document;
                eventTarget.addEventListener("scroll", () => resolve(), { once: true });
                if (element) element.scrollTop = y as number;
                else window.scrollTo(0, y as number);
              }),
            [target, top] as const,
          );
        },
      };
    },
    async close() {
      for (const context of contexts) await context.close().catch(() => {});
      await chromium.close();
      await ingest.close();
      await site.close();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/** Rows in a readable form for comparisons: "type@depth url". */
export function describeRows(rows: TrackedRow[]): string[] {
  return rows.map((row) => `${row.type}@${row.scroll_depth === null ? "null" : Math.round(row.scroll_depth)} ${new URL(row.page_url).pathname}`);
}
