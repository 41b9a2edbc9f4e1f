// Hostile traffic against the real server: every visitor's browser can reach morel-rest, so
// bodies, headers, ranges and connections are all attacker-chosen. Raw sockets, so the test
// sees what the server does before and instead of answering. Memory is the server's RSS.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startBackend, type BackendHandle } from "../../e2e/support/backend";
import { addSite } from "./support";

let backend: BackendHandle;
let publicDir: string;
let siteId: string;
const trackerCopy = "/*morel*/" + "x".repeat(2805);

beforeAll(async () => {
  publicDir = mkdtempSync(join(tmpdir(), "morel-public-"));
  writeFileSync(join(publicDir, "morel.js"), trackerCopy);
  backend = await startBackend({ publicDir });
  siteId = await addSite(backend);
});

afterAll(async () => {
  await backend?.stop();
  rmSync(publicDir, { recursive: true, force: true });
});

const rssMiB = () => {
  const line = readFileSync(`/proc/${backend.pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"))!;
  return Number(/(\d+)/.exec(line)![1]) / 1024;
};

interface Reply {
  status: number | null;
  head: string;
  body: Buffer;
  closed: boolean;
}

function open(): Promise<Socket> {
  const { hostname, port } = new URL(backend.url);
  return new Promise((ok, fail) => {
    const s = connect({ host: hostname, port: Number(port) }, () => ok(s));
    s.once("error", fail);
  });
}

/** Reads one answer (or the connection's end) from `s`, giving up after `ms`. */
function readReply(s: Socket, ms: number): Promise<Reply> {
  return new Promise((resolve) => {
    let buf = Buffer.alloc(0);
    const finish = (closed: boolean) => {
      clearTimeout(timer);
      s.off("data", onData);
      const end = buf.indexOf("\r\n\r\n");
      const head = end < 0 ? "" : buf.subarray(0, end).toString("latin1");
      const status = head ? Number(head.split(" ")[1]) : null;
      resolve({ status, head, body: end < 0 ? Buffer.alloc(0) : buf.subarray(end + 4), closed });
    };
    const onData = (d: Buffer) => {
      buf = Buffer.concat([buf, d]);
      const end = buf.indexOf("\r\n\r\n");
      if (end < 0) return;
      const len = /\r\ncontent-length: *(\d+)/i.exec(buf.subarray(0, end).toString("latin1"));
      if (len && buf.length >= end + 4 + Number(len[1])) finish(false);
    };
    const timer = setTimeout(() => finish(false), ms);
    s.on("data", onData);
    s.once("close", () => finish(true));
    s.on("error", () => {});
  });
}

async function exchange(data: string | Buffer, ms = 5000): Promise<Reply> {
  const s = await open();
  const reply = readReply(s, ms);
  s.write(data, () => {});
  const r = await reply;
  s.destroy();
  return r;
}

const head = (lines: string[]) => lines.join("\r\n") + "\r\n\r\n";
const ingest = (extra: string[]) =>
  head([
    "POST /rest/v1/events HTTP/1.1",
    "Host: x",
    `apikey: ${backend.anonKey}`,
    `Authorization: Bearer ${backend.anonKey}`,
    "Content-Type: application/json",
    ...extra,
  ]);
const event = () =>
  JSON.stringify([{ site_id: siteId, source: "real", type: "click", x: 0.1, y: 0.2, scroll_depth: null, page_url: "https://shop.example/" }]);

describe("bodies are refused before they are read", () => {
  it.each([
    {
      name: "a gzip body that inflates to 128 MiB",
      send: () => {
        const gz = gzipSync(Buffer.alloc(128 << 20));
        return Buffer.concat([Buffer.from(ingest(["Content-Encoding: gzip", `Content-Length: ${gz.length}`])), gz]);
      },
      status: 415,
    },
    { name: "a chunked body that never ends", send: () => ingest(["Transfer-Encoding: chunked"]) + "4000\r\n" + "x".repeat(0x4000) + "\r\n", status: 411 },
    { name: "a POST with neither length nor chunking", send: () => ingest([]) + event(), status: 411 },
    { name: "a length over the cap, body not sent", send: () => ingest([`Content-Length: ${96 << 20}`]), status: 413 },
  ])("$name: $status, in PostgREST's shape", async ({ send, status }) => {
    const before = rssMiB();
    const r = await exchange(send());
    expect(r.status).toBe(status);
    expect(JSON.parse(r.body.toString()).code).toMatch(/^PGRST/);
    expect(rssMiB() - before).toBeLessThan(32);
  });

  it("a well-formed batch still lands, and the next request on the connection is its own", async () => {
    const s = await open();
    const body = event();
    const first = readReply(s, 5000);
    s.write(ingest([`Content-Length: ${Buffer.byteLength(body)}`]) + body);
    expect((await first).status).toBe(201);
    const second = readReply(s, 5000);
    s.write(head(["GET /rest/v1/ HTTP/1.1", "Host: x"]));
    expect((await second).status).not.toBeNull();
    s.destroy();
  });
});

describe("Range is ignored", () => {
  const ranges = Array.from({ length: 800 }, (_, i) => `${i}-${i + 2000}`).join(",");
  it.each([
    { name: "800 ranges on the tracker copy", path: "/morel.js", range: `bytes=${ranges}` },
    { name: "one range on a JSON answer", path: "/rest/v1/events?select=type", range: "bytes=0-3" },
  ])("$name: the whole answer, once", async ({ path, range }) => {
    const r = await exchange(
      head([`GET ${path} HTTP/1.1`, "Host: x", `apikey: ${backend.anonKey}`, `Authorization: Bearer ${backend.appKey}`, `Range: ${range}`]),
    );
    expect(r.status).toBe(200);
    expect(r.head).not.toMatch(/multipart\/byteranges/i);
    if (path === "/morel.js") expect(r.body.toString()).toBe(trackerCopy);
    else {
      expect(() => JSON.parse(r.body.toString())).not.toThrow();
      expect(r.head.match(/\r\ncontent-range:/gi)?.length ?? 0).toBeLessThanOrEqual(1);
    }
  });
});

describe("connections", () => {
  it("answers a new request while 48 idle keep-alive clients and 32 slow-header clients hold connections", async () => {
    const idle = await Promise.all(
      Array.from({ length: 48 }, async () => {
        const s = await open();
        const r = readReply(s, 5000);
        s.write(head(["GET /morel.js HTTP/1.1", "Host: x"]));
        await r;
        return s;
      }),
    );
    const slow = await Promise.all(Array.from({ length: 32 }, open));
    const drip = setInterval(() => slow.forEach((s) => s.write("X")), 2000);
    slow.forEach((s) => s.write("GET /morel.js HTTP/1.1\r\nX-Slow: "));
    try {
      const started = Date.now();
      const r = await exchange(head(["GET /morel.js HTTP/1.1", "Host: x", "Connection: close"]), 4000);
      console.log(`attack figure: answer under 48 idle + 32 slow clients in ${Date.now() - started} ms`);
      expect(r.status).toBe(200);
    } finally {
      clearInterval(drip);
      [...idle, ...slow].forEach((s) => s.destroy());
    }
  });

  it("refuses a flood of 12,000 header lines of 4 KiB early, without holding its size", async () => {
    const before = rssMiB();
    const s = await open();
    const reply = readReply(s, 15000);
    s.write("GET /morel.js HTTP/1.1\r\nHost: x\r\n");
    const line = `X-Flood: ${"a".repeat(4085)}\r\n`;
    let sent = 0;
    for (; sent < 12000 && !s.destroyed; sent++) {
      if (!s.write(line)) await new Promise((ok) => { s.once("drain", ok); s.once("close", ok); });
    }
    if (!s.destroyed) s.write("\r\n");
    const r = await reply;
    console.log(`attack figure: header flood +${(rssMiB() - before).toFixed(1)} MiB, ${sent} lines written, status ${r.status}`);
    expect(r.status === 431 || r.status === 400 || (r.status === null && r.closed)).toBe(true);
    expect(rssMiB() - before).toBeLessThan(32);
    s.destroy();
  });

  it("answers the app while visitors' inserts hold every worker and database connection", async () => {
    // A lock that inserts wait for and reads pass keeps the flood in the server until released.
    const holder = await backend.superuserClient();
    const body = event();
    const flood: Promise<Reply>[] = [];
    const sockets: Socket[] = [];
    try {
      await holder.query("begin; lock table public.events in exclusive mode");
      for (let i = 0; i < 24; i++) {
        const s = await open();
        sockets.push(s);
        flood.push(readReply(s, 20000));
        s.write(ingest([`Content-Length: ${Buffer.byteLength(body)}`]) + body);
      }
      // Every general connection of the pool is inside an insert before the app asks. (Not
      // asked through `holder`: activity seen inside a transaction stays as it first was.)
      while ((await backend.sql<{ n: number }>("select count(*)::int as n from pg_stat_activity where wait_event_type = 'Lock'"))[0].n < 4) {
        await new Promise((ok) => setTimeout(ok, 20));
      }
      const health = await Promise.race([
        exchange(
          head([
            `HEAD /rest/v1/events?select=*&site_id=eq.${siteId}&source=eq.real HTTP/1.1`,
            "Host: x",
            `apikey: ${backend.anonKey}`,
            `Authorization: Bearer ${backend.appKey}`,
            "Prefer: count=exact",
          ]),
          4000,
        ),
        ...flood.map((f) => f.then(() => "a visitor's insert was answered first")),
      ]);
      expect(health).toMatchObject({ status: 200 });
    } finally {
      await holder.query("commit");
      await holder.end();
    }
    const landed = await Promise.all(flood);
    sockets.forEach((s) => s.destroy());
    expect(landed.map((r) => r.status)).toEqual(flood.map(() => 201));
  }, 30_000);

  it("stays under 64 MiB resident after the whole suite", () => {
    console.log(`attack figure: rest_rss_mib ${rssMiB().toFixed(1)}`);
    expect(rssMiB()).toBeLessThan(64);
  });
});
