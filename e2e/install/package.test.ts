// The Debian package as a user gets it: built by CPack from a release build, declaring the
// libraries it links against, clean under lintian, and, unpacked into an empty folder, a host
// that starts under Xvfb with its embedded interface.
import { execFile } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startXvfb, type Display } from "../host/support/host";
import { readyLine } from "./ready";

const run = promisify(execFile);
const ROOT = new URL("../..", import.meta.url).pathname;
const BUILD = join(ROOT, "build-package");

let deb: string;
let unpacked: string;
let home: string;
let display: Display;

beforeAll(async () => {
  // What `make package` runs once the interface is built (its prerequisite rebuilds dist/).
  const opts = { cwd: ROOT, maxBuffer: 64 << 20 };
  await run("cmake", ["-S", ".", "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DMOREL_PACKAGE=ON"], opts);
  await run("cmake", ["--build", BUILD, "-j2", "--target", "morel", "morel_package_docs"], opts);
  await run("cpack", ["-G", "DEB"], { ...opts, cwd: BUILD });
  const name = readdirSync(join(BUILD, "package")).find((f) => f.endsWith(".deb"));
  if (!name) throw new Error("cpack made no .deb");
  deb = join(BUILD, "package", name);
  unpacked = mkdtempSync(join(tmpdir(), "morel-deb-"));
  home = mkdtempSync(join(tmpdir(), "morel-deb-home-"));
  await run("dpkg-deb", ["-x", deb, unpacked]);
  display = await startXvfb();
}, 600_000);

afterAll(async () => {
  await display?.stop();
  for (const d of [unpacked, home]) if (d) rmSync(d, { recursive: true, force: true });
});

describe("make package", () => {
  it("declares the shared libraries the host links against", async () => {
    const { stdout } = await run("dpkg-deb", ["-f", deb, "Depends"]);
    for (const lib of ["libgtk-3-0", "libwebkit2gtk-4.1-0", "libbrotli1", "libc6"]) expect(stdout).toContain(lib);
  });

  it("passes lintian without errors", async () => {
    const r = await run("lintian", ["--no-tag-display-limit", deb]).catch((e) => e);
    const out = `${r.stdout ?? ""}${r.stderr ?? ""}`;
    expect(out.split("\n").filter((l: string) => l.startsWith("E:")), out).toEqual([]);
  });

  it("unpacked into an empty folder, starts under Xvfb and prints its ready line", async () => {
    const env = { ...process.env, DISPLAY: display.name, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") };
    const ready = await readyLine(join(unpacked, "usr/bin/morel"), home, env);
    expect(ready).toMatch(/^interface-ready page_ms=\d+(\.\d+)? host_ms=\d+/);
  });
});
