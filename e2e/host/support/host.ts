import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

// The real host window under Xvfb, driven by WebKitWebDriver over its W3C endpoints
// with plain fetch. Each harness owns its display, driver port and data folder.

export const hostBinary = process.env.MOREL_HOST_BINARY ?? resolve("build/host/morel");
const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));

export async function waitFor<T>(what: string, probe: () => T | undefined | Promise<T | undefined>, ms = 15_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export interface Display {
  name: string; // ":N"
  stop(): Promise<void>;
}

export async function startXvfb(): Promise<Display> {
  let n = 100;
  while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) n++;
  const proc = spawn("Xvfb", [`:${n}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], { stdio: "ignore" });
  await waitFor("Xvfb", () => (existsSync(`/tmp/.X11-unix/X${n}`) ? true : undefined));
  return { name: `:${n}`, stop: () => stopProcess(proc) };
}

async function stopProcess(proc: ChildProcess) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((ok) => proc.once("exit", ok));
  proc.kill("SIGTERM");
  await Promise.race([exited, sleep(3000)]);
  if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
}

async function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => ok(port));
    });
  });
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class Session {
  constructor(
    private readonly base: string,
    readonly id: string,
  ) {}

  private async call<T>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30_000),
    });
    const json = (await res.json()) as { value: T & { error?: string; message?: string } };
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message}`);
    return json.value;
  }

  /** Runs `body` as a function in the interface page; a returned promise is awaited. */
  execute<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    return this.call<T>("POST", "/execute/sync", { script: body, args });
  }

  /** Calls the host bridge from the page: {ok, value} or {ok: false, error} (the Error's message). */
  invoke(command: string, args: Record<string, unknown> = {}) {
    return this.execute<{ ok: boolean; value?: unknown; error?: string; isError?: boolean }>(
      `return window.__morelHost.invoke(arguments[0], arguments[1]).then(
         (value) => ({ ok: true, value }),
         (e) => ({ ok: false, error: e && e.message, isError: e instanceof Error }))`,
      command,
      args,
    );
  }

  url() {
    return this.call<string>("GET", "/url");
  }
  windowRect() {
    return this.call<Rect>("GET", "/window/rect");
  }
  setWindowRect(rect: Partial<Rect>) {
    return this.call<Rect>("POST", "/window/rect", rect);
  }
  windowHandles() {
    return this.call<string[]>("GET", "/window/handles");
  }
  async click(selector: string) {
    const el = await this.call<Record<string, string>>("POST", "/element", { using: "css selector", value: selector });
    await this.call("POST", `/element/${el[ELEMENT]}/click`, {});
  }
  /** Clicks (as the driver does, at its centre) the first element matching `selector` whose text contains `text`. */
  async clickText(selector: string, text: string) {
    // The driver's own element text comes back empty in WebKitWebDriver here: read the DOM's.
    const shown = await this.execute<string[]>(
      "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent || '')",
      selector,
    );
    const index = shown.findIndex((t) => t.includes(text));
    if (index < 0) throw new Error(`no ${selector} with text ${JSON.stringify(text)}; saw ${JSON.stringify(shown)}`);
    const found = await this.call<Record<string, string>[]>("POST", "/elements", { using: "css selector", value: selector });
    await this.call("POST", `/element/${found[index][ELEMENT]}/click`, {});
  }
  async quit() {
    await this.call("DELETE", "").catch(() => {});
  }
}

/** An X capture read once into memory, for many pixel reads. */
export interface Image {
  width: number;
  height: number;
  at(x: number, y: number): [number, number, number];
}

export function readImage(file: string): Image {
  const size = spawnSync("identify", ["-format", "%w %h", file], { encoding: "utf8" });
  const [width, height] = size.stdout.trim().split(" ").map(Number);
  const raw = spawnSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 64 * 1024 * 1024 });
  if (raw.status !== 0 || !width) throw new Error(`cannot read ${file}: ${raw.stderr}`);
  const data = raw.stdout;
  return {
    width,
    height,
    at(x, y) {
      const i = (Math.round(y) * width + Math.round(x)) * 3;
      return [data[i], data[i + 1], data[i + 2]];
    },
  };
}

export interface HostHarnessOptions {
  /** The host executable to launch; by default the checkout's own build. */
  binary?: string;
}

export interface HostHarness {
  display: string;
  dataRoot: string;
  env: NodeJS.ProcessEnv;
  /** Launches the host (through the driver) and opens a session on its main web view. */
  launch(): Promise<Session>;
  /** The window's pixels as the X server shows them, child web views included. */
  capture(file: string): void;
  pixel(file: string, x: number, y: number): [number, number, number];
  driverOutput(): string;
  stop(): Promise<void>;
}

export async function startHostHarness(options: HostHarnessOptions = {}): Promise<HostHarness> {
  const binary = options.binary ?? hostBinary;
  if (!existsSync(binary)) throw new Error(`${binary} is not built (make cpp)`);
  const display = await startXvfb();
  const dataRoot = mkdtempSync(join(tmpdir(), "morel-host-e2e-"));
  mkdirSync(join(dataRoot, "cache"), { recursive: true });
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    DISPLAY: display.name,
    XDG_DATA_HOME: join(dataRoot, "data"),
    XDG_CACHE_HOME: join(dataRoot, "cache"),
  };
  delete env.WAYLAND_DISPLAY;
  const port = await freePort();
  let output = "";
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
    detached: true, // its own process group, so the host it started goes with it
  });
  driver.stdout!.on("data", (d) => (output += d));
  driver.stderr!.on("data", (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", async () => {
    const res = await fetch(`${base}/status`).catch(() => undefined);
    return res?.ok ? true : undefined;
  });
  const sessions: Session[] = [];

  return {
    display: display.name,
    dataRoot,
    env,
    async launch() {
      const res = await fetch(`${base}/session`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({
          capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
        }),
        signal: AbortSignal.timeout(30_000),
      });
      const json = (await res.json()) as { value: { sessionId?: string; message?: string } };
      if (!res.ok || !json.value.sessionId) throw new Error(`no session: ${json.value.message}\n${output}`);
      const session = new Session(base, json.value.sessionId);
      sessions.push(session);
      await waitFor("the interface to load", () =>
        session.execute<string>("return document.readyState").then((s) => (s === "complete" ? true : undefined)),
      );
      return session;
    },
    capture(file) {
      const r = spawnSync("import", ["-display", display.name, "-window", "root", file], { encoding: "utf8" });
      if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
    },
    pixel(file, x, y) {
      const r = spawnSync("convert", [file, "-format", `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, "info:"], {
        encoding: "utf8",
      });
      const [red, green, blue] = r.stdout.trim().split(",").map(Number);
      return [red, green, blue];
    },
    driverOutput: () => output,
    async stop() {
      for (const s of sessions) await s.quit();
      if (driver.pid) {
        try {
          process.kill(-driver.pid, "SIGTERM");
        } catch {}
      }
      await stopProcess(driver);
      await display.stop();
      rmSync(dataRoot, { recursive: true, force: true });
    },
  };
}

export function runHostWithoutDisplay(): { status: number | null; stderr: string } {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(hostBinary, [], { env, encoding: "utf8", timeout: 20_000 });
  return { status: r.status, stderr: r.stderr };
}
