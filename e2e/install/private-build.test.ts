// The app key (VITE_MOREL_APP_TOKEN) is built into the interface and, through it, into the host:
// whatever the caller's umask, `make` leaves neither readable by other local users. The real
// make targets run in a fresh clone (the committed Makefile) under umask 022, with a marker
// for the key, so every file that carries it can be found and judged.
import { execFile } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const run = promisify(execFile);
const ROOT = new URL("../..", import.meta.url).pathname;
const MARKER = "app-token-marker-5f1c9e";

let clone: string;

/** Runs `make args` in the clone from a shell whose umask lets everyone read what it writes. */
function make(args: string[], env: NodeJS.ProcessEnv = {}) {
  return run("sh", ["-c", 'umask 022 && exec make --no-print-directory "$@"', "sh", ...args], {
    cwd: clone,
    env: { ...process.env, ...env },
    maxBuffer: 64 << 20,
  });
}

const mode = (path: string) => statSync(path).mode & 0o777;
const octal = (m: number) => m.toString(8).padStart(4, "0");

beforeAll(async () => {
  clone = mkdtempSync(join(tmpdir(), "morel-private-build-"));
  await run("git", ["clone", "--quiet", ROOT, clone]);
  // The checkout's packages, read-only from here; `-o bootstrap` below keeps make from installing.
  symlinkSync(join(ROOT, "node_modules"), join(clone, "node_modules"));
}, 60_000);

afterAll(() => {
  if (clone) rmSync(clone, { recursive: true, force: true });
});

describe("the private build", () => {
  it("make ui writes every file that carries the app key readable by its owner only", async () => {
    await make(["-o", "bootstrap", "ui"], {
      VITE_SUPABASE_URL: "http://127.0.0.1:54321",
      VITE_SUPABASE_ANON_KEY: "public-anon-key",
      VITE_MOREL_APP_TOKEN: MARKER,
    });
    const dist = join(clone, "dist");
    const files = readdirSync(dist, { recursive: true, encoding: "utf8" }).filter((f) => statSync(join(dist, f)).isFile());
    const carriers = files.filter((f) => readFileSync(join(dist, f), "latin1").includes(MARKER));
    expect(carriers.some((f) => /^assets\/.*\.js$/.test(f))).toBe(true);
    expect(carriers.map((f) => `${f} ${octal(mode(join(dist, f)))}`)).toEqual(carriers.map((f) => `${f} 0600`));
  }, 300_000);

  // CMake writes the generated asset table, the objects and the host binary into build/host
  // under the caller's umask: the folder itself must be closed before CMake first runs, also
  // when an older build left it open. A stand-in cmake notes the folder's mode at each call.
  it.each([
    ["a fresh checkout", false],
    ["a build folder an older make left open", true],
  ])("make cpp closes build/host before CMake writes into it (%s)", async (_, leftOpen) => {
    const build = join(clone, "build");
    rmSync(build, { recursive: true, force: true });
    if (leftOpen) {
      mkdirSync(join(build, "host"), { recursive: true });
      chmodSync(join(build, "host"), 0o755);
    }
    const bin = mkdtempSync(join(tmpdir(), "morel-fake-cmake-"));
    const log = join(bin, "calls.log");
    writeFileSync(join(bin, "cmake"), `#!/bin/sh\necho "$(stat -c %a build/host) $1" >> ${log}\n`, { mode: 0o755 });
    try {
      await make(["-o", "ui", "cpp"], { PATH: `${bin}:${process.env.PATH}` });
      expect(readFileSync(log, "utf8").trim().split("\n")).toEqual(["700 -S", "700 --build"]);
      expect(octal(mode(join(build, "host")))).toBe("0700");
    } finally {
      rmSync(bin, { recursive: true, force: true });
    }
  });
});
