// `make demo` against a throwaway backend: the script as a user runs it (minus starting the
// local backend), twice, with real Chromium visitors on the published demo page.
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "../support/chromium";
import { startDemoBackend, type DemoBackend } from "../support/demo";
import { DEVICES } from "../../scripts/demo-traffic.mjs";

const run = promisify(execFile);
const ROOT = new URL("../..", import.meta.url).pathname;
const VISITS = 14;

let demo: DemoBackend;
let dir: string;
const outputs: string[] = [];

async function runDemo(seed: number) {
  const { stdout } = await run("scripts/demo", [], {
    cwd: ROOT,
    env: { ...process.env, MOREL_DEMO_ENV: join(dir, "local.env"), MOREL_DEMO_VISITS: String(VISITS), MOREL_DEMO_SEED: String(seed) },
    timeout: 120_000,
  });
  outputs.push(stdout);
}

beforeAll(async () => {
  demo = await startDemoBackend();
  dir = mkdtempSync(join(tmpdir(), "morel-demo-"));
  const b = demo.backend;
  writeFileSync(join(dir, "local.env"), `MOREL_REST_URL=${b.url}\n`, { mode: 0o600 });
  // The script creates the site as the cluster's owner, as it does with the local stack's db.env.
  const password = randomBytes(12).toString("hex");
  await b.sql(`create role demo_owner login superuser password '${password}'`);
  const [{ port }] = await b.sql<{ port: string }>("show port");
  writeFileSync(join(dir, "pgpass"), `127.0.0.1:${port}:*:demo_owner:${password}\n`, { mode: 0o600 });
  writeFileSync(join(dir, "db.env"), `PGHOST=127.0.0.1\nPGPORT=${port}\nPGDATABASE=postgres\nPGUSER=demo_owner\nPGPASSFILE=${join(dir, "pgpass")}\n`);
  await runDemo(7);
  await runDemo(8);
}, 240_000);

afterAll(async () => {
  await demo?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("make demo", () => {
  it("creates the site once, adds visits on every run and says where to go next", async () => {
    const sites = await demo.backend.sql<{ id: string; domain: string }>("select id, domain from sites where name = 'Demo shop'");
    expect(sites).toHaveLength(1);
    expect(`http://${sites[0].domain}`).toBe(demo.demoUrl(sites[0].id));
    expect(outputs[0]).toContain(`Created the site "Demo shop" (${sites[0].id})`);
    expect(outputs[1]).toContain(`Reusing the site "Demo shop" (${sites[0].id})`);
    for (const out of outputs) {
      expect(out).toMatch(new RegExp(`visits ${VISITS}/${VISITS} · events sent [1-9]\\d*`));
      expect(out).toContain("make run");
    }
    // What the script says it sent is what the backend holds.
    const said = outputs.map((o) => Number(/visits \d+\/\d+ · events sent (\d+)\n(?![\s\S]*events sent)/.exec(o)![1]));
    const [{ n }] = await demo.backend.sql<{ n: number }>("select count(*)::int as n from events where site_id = $1", [sites[0].id]);
    expect(n).toBe(said[0] + said[1]);
  });

  it("records every kind of event, on the home page and the in-page routes", async () => {
    const rows = await demo.backend.sql<{ type: string; page: string; n: number }>(
      `select type, coalesce(substring(page_url from 'page=(\\w+)'), 'home') as page, count(*)::int as n
         from events where source = 'real' group by 1, 2`,
    );
    expect(new Set(rows.map((r) => r.type))).toEqual(new Set(["click", "move", "hover", "scroll"]));
    expect(new Set(rows.map((r) => r.page))).toContain("home");
    expect([...new Set(rows.map((r) => r.page))].length).toBeGreaterThan(1);
    const depths = await demo.backend.sql<{ d: number }>("select max(scroll_depth) as d from events where type = 'scroll'");
    expect(depths[0].d).toBeGreaterThan(50);
  });

  it("lands clicks on the page's buttons and links, far more on some than on others", async () => {
    const clicks = await demo.backend.sql<{ x: number; y: number }>(
      "select x, y from events where type = 'click' and page_url not like '%page=%'",
    );
    expect(clicks.length).toBeGreaterThan(10);
    // Where each button and link lies, as fractions of the page, at every width the visitors use.
    const chromium = await launchChromium();
    const boxes = new Map<string, Array<{ x0: number; y0: number; x1: number; y1: number }>>();
    try {
      const [site] = await demo.backend.sql<{ id: string }>("select id from sites");
      for (const device of DEVICES) {
        const context = await chromium.browser.newContext({ viewport: device.viewport });
        const page = await context.newPage();
        await page.goto(demo.demoUrl(site.id));
        const found = await page.evaluate(() => {
          const w = document.documentElement.scrollWidth;
          const h = document.documentElement.scrollHeight;
          return [...document.querySelectorAll("button, nav a")].map((el, i) => {
            const r = el.getBoundingClientRect();
            return { key: `${i}`, x0: (r.left + scrollX) / w, y0: (r.top + scrollY) / h, x1: (r.right + scrollX) / w, y1: (r.bottom + scrollY) / h };
          });
        });
        for (const { key, ...box } of found) boxes.set(key, [...(boxes.get(key) ?? []), box]);
        await context.close();
      }
    } finally {
      await chromium.close();
    }
    const hits = new Map<string, number>();
    let onSomething = 0;
    for (const c of clicks) {
      const on = [...boxes].filter(([, list]) => list.some((b) => c.x >= b.x0 && c.x <= b.x1 && c.y >= b.y0 && c.y <= b.y1));
      if (on.length) onSomething++;
      for (const [key] of on) hits.set(key, (hits.get(key) ?? 0) + 1);
    }
    expect(onSomething / clicks.length).toBeGreaterThan(0.85);
    const counts = [...boxes.keys()].map((k) => hits.get(k) ?? 0).sort((a, b) => b - a);
    const median = counts[Math.floor(counts.length / 2)];
    expect(counts[0]).toBeGreaterThanOrEqual(Math.max(3, 3 * median));
  });
});
