// `make install` into a scratch PREFIX: the files a desktop expects, each valid, and the
// installed host (not the build tree's) starting under Xvfb; `make uninstall` takes them away.
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startXvfb, type Display } from "../host/support/host";
import { readyLine } from "./ready";

const run = promisify(execFile);
const ROOT = new URL("../..", import.meta.url).pathname;
const ID = "com.morel.app";
const SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

let prefix: string;
let home: string;
let display: Display;

const filesUnder = (dir: string): string[] =>
  existsSync(dir)
    ? readdirSync(dir, { recursive: true, encoding: "utf8" }).filter((f) => statSync(join(dir, f)).isFile()).map((f) => relative(dir, join(dir, f))).sort()
    : [];

beforeAll(async () => {
  prefix = mkdtempSync(join(tmpdir(), "morel-prefix-"));
  home = mkdtempSync(join(tmpdir(), "morel-home-"));
  // What `make install` runs once the build is current (its prerequisites rebuild the interface).
  await run("cmake", ["--install", "build", "--prefix", prefix], { cwd: ROOT });
  display = await startXvfb();
});

afterAll(async () => {
  await display?.stop();
  for (const d of [prefix, home]) if (d) rmSync(d, { recursive: true, force: true });
});

describe("make install", () => {
  it("installs the host, the desktop entry, every icon size and the AppStream metadata", () => {
    expect(filesUnder(prefix)).toEqual(
      [
        "bin/morel",
        `share/applications/${ID}.desktop`,
        `share/metainfo/${ID}.metainfo.xml`,
        `share/icons/hicolor/scalable/apps/${ID}.svg`,
        ...SIZES.map((s) => `share/icons/hicolor/${s}x${s}/apps/${ID}.png`),
      ].sort(),
    );
  });

  it.each([
    ["desktop-file-validate", [`share/applications/${ID}.desktop`]],
    ["appstreamcli", ["validate", "--no-net", "--explain", `share/metainfo/${ID}.metainfo.xml`]],
  ])("%s accepts its file", async (tool, args) => {
    const last = args.length - 1;
    const r = await run(tool, args.map((a, i) => (i === last ? join(prefix, a) : a))).catch((e) => e);
    expect(r.code ?? 0, `${r.stdout}${r.stderr}`).toBe(0);
  });

  it("the installed copy starts under Xvfb with its embedded interface and its own data folder", async () => {
    const env = { ...process.env, DISPLAY: display.name, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"), XDG_CACHE_HOME: join(home, "cache") };
    const ready = await readyLine(join(prefix, "bin/morel"), home, env);
    expect(ready).toMatch(/^interface-ready page_ms=\d+(\.\d+)? host_ms=\d+/);
    expect(existsSync(join(home, "data", ID))).toBe(true);
  });

  it("make uninstall removes exactly those files", async () => {
    const { stdout } = await run("make", ["--no-print-directory", "uninstall", `PREFIX=${prefix}`], { cwd: ROOT });
    expect(stdout.trim().split("\n")).toHaveLength(2 + 1 + SIZES.length + 1);
    expect(filesUnder(prefix)).toEqual([]);
  });
});
