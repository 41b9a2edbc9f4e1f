// The local backend as an owner tries Morel out: a throwaway backend that also serves the
// published tracker copy and the demo page, and sites whose domain is that page.
import { mkdtempSync, rmSync } from "node:fs";
import { createServer as createHttpServer, type IncomingMessage } from "node:http";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { publish } from "../../tracker/build.mjs";
import { startBackend, type BackendHandle } from "./backend";

export interface DemoBackend {
  backend: BackendHandle;
  /** The demo page's address for a site (what the site's owner opens to try the tracker). */
  demoUrl(siteId: string, page?: string): string;
  stop(): Promise<void>;
}

export async function startDemoBackend(): Promise<DemoBackend> {
  const publicDir = mkdtempSync(join(tmpdir(), "morel-published-"));
  let backend: BackendHandle | undefined;
  try {
    backend = await startBackend({ publicDir });
    // The same publication `make backend-up` does: the tracker copy with the ingest key, and the demo page.
    await publish({ url: backend.url, key: backend.anonKey, out: publicDir });
  } catch (e) {
    await backend?.stop();
    rmSync(publicDir, { recursive: true, force: true });
    throw e;
  }
  const b = backend;
  return {
    backend: b,
    demoUrl: (siteId, page) => `${b.url}/demo/?site=${siteId}${page ? `&page=${page}` : ""}`,
    async stop() {
      await b.stop();
      rmSync(publicDir, { recursive: true, force: true });
    },
  };
}

/** Inserts a site and resolves with its id. */
export async function createSite(backend: BackendHandle, name: string, domain: string): Promise<string> {
  const [row] = await backend.sql<{ id: string }>("insert into sites (name, domain) values ($1, $2) returning id", [name, domain]);
  return row.id;
}

/** A loopback port that was free a moment ago and on which nothing listens. */
export async function closedPort(): Promise<number> {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once("error", fail);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address() as AddressInfo;
      srv.close(() => ok(port));
    });
  });
}

/**
 * A loopback endpoint that pages post JSON to (any origin, no preflight: text/plain bodies),
 * so a test can read what a script saw inside a page it cannot reach otherwise.
 */
export interface ReportServer {
  url: string;
  /** Resolves with the next report posted after this call. */
  next<T = unknown>(timeoutMs?: number): Promise<T>;
  close(): Promise<void>;
}

export async function startReportServer(): Promise<ReportServer> {
  let waiters: Array<(body: unknown) => void> = [];
  const server = createHttpServer((req: IncomingMessage, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (c: string) => (body += c));
    req.on("end", () => {
      res.writeHead(204, { "Access-Control-Allow-Origin": "*" }).end();
      if (req.method !== "POST") return;
      const parsed = (() => {
        try {
          return JSON.parse(body) as unknown;
        } catch {
          return body;
        }
      })();
      const waiting = waiters;
      waiters = [];
      for (const w of waiting) w(parsed);
    });
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    next<T>(timeoutMs = 10_000) {
      return new Promise<T>((ok, fail) => {
        const timer = setTimeout(() => fail(new Error("no report arrived")), timeoutMs);
        waiters.push((body) => {
          clearTimeout(timer);
          ok(body as T);
        });
      });
    },
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}
