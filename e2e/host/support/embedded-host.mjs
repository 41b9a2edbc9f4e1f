// A host binary whose embedded interface is built with given backend settings. The interface
// reads its settings at build time, so a test backend on a fresh port needs its own build:
// the interface goes into <buildDir>/dist and the host is built in <buildDir> with that
// folder embedded. The build folder is kept between runs, so only the asset table and the
// link are redone when nothing but the settings changed.
import { execFile } from "node:child_process";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { writeDist } from "../../../tracker/build.mjs";

const run = promisify(execFile);
const ROOT = fileURLToPath(new URL("../../..", import.meta.url));

/**
 * Builds the interface with `settings` (`supabaseKey`: the public API key; `appToken`: the
 * app's morel_app token) and a host embedding it; resolves with the binary's path.
 */
export async function buildHostWithUi({ supabaseUrl, supabaseKey, appToken, buildDir = "build/e2e-host" }) {
  const build = resolve(ROOT, buildDir);
  const dist = join(build, "dist");
  const env = {
    ...process.env,
    VITE_SUPABASE_URL: supabaseUrl,
    VITE_SUPABASE_ANON_KEY: supabaseKey,
    VITE_MOREL_APP_TOKEN: appToken,
  };
  const opts = { cwd: ROOT, env, maxBuffer: 64 * 1024 * 1024 };
  // The interface and the host embed the app token: written readable by their owner only.
  // A shell sets the umask because a test worker thread may not change its process's.
  const privately = (command, args) => run("sh", ["-c", 'umask 077 && exec "$@"', "sh", command, ...args], opts);
  try {
    await privately(process.execPath, [join(ROOT, "node_modules/vite/bin/vite.js"), "build", "--outDir", dist, "--emptyOutDir", "--logLevel", "error"]);
    // The served tracker copies sit beside the interface in the real build as well.
    await writeDist(dist);
    await privately("cmake", ["-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", `-DMOREL_DIST_DIR=${dist}`]);
    await privately("cmake", ["--build", build, "--target", "morel", `-j${process.env.JOBS ?? 2}`]);
  } catch (e) {
    const err = /** @type {{message: string, stdout?: string, stderr?: string}} */ (e);
    throw new Error(`building the host with its interface failed: ${err.message}\n${err.stdout ?? ""}\n${err.stderr ?? ""}`);
  }
  return join(build, "host/morel");
}
