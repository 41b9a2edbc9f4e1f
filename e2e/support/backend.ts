// Throwaway local backend for tests: a PostgreSQL cluster in a fresh temporary folder with
// the migrations applied, and morel-rest in front of it, both on free loopback ports.
// The cluster is made by backend/local/stack, the same steps `make backend-up` runs.

import { execFile, execFileSync, spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import pg from "pg";

const run = promisify(execFile);
const ROOT = fileURLToPath(new URL("../..", import.meta.url));
const STACK = join(ROOT, "backend/local/stack");

export interface BackendHandle {
  /** Base URL of morel-rest, e.g. http://127.0.0.1:PORT (no trailing slash). */
  url: string;
  /** morel-rest's process id (its memory is read from /proc). */
  pid: number;
  /** The legacy public API key (an HS256 JWT with role `anon`): may only insert real events. */
  anonKey: string;
  /** The other public API key, `sb_publishable_…`; acts as `anon`. */
  publishableKey: string;
  /** The app token (HS256 JWT with role `morel_app`): sent only as the bearer token. */
  appKey: string;
  jwtSecret: string;
  /** Runs SQL as the superuser (fixtures and checks). */
  sql<T = Record<string, unknown>>(text: string, params?: unknown[]): Promise<T[]>;
  /** A superuser connection of its own (to hold locks across statements); the caller ends it. */
  superuserClient(): Promise<pg.Client>;
  /** What morel-rest has written to its log so far (one line per request). */
  restLog(): string;
  /** Stops morel-rest only (to test a vanished backend); `stop` still cleans up. */
  stopRest(): Promise<void>;
  stop(): Promise<void>;
}

export interface BackendOptions {
  /** The read cap ("Max rows"); the local stack uses 5000. */
  maxRows?: number;
  /** A folder morel-rest serves static files from (the published tracker copy). */
  publicDir?: string;
  /**
   * morel-rest's key settings as a hosted project would have them, in place of the local
   * ones (legacy secret and both local API keys). Unset names are left out.
   */
  projectKeys?: ProjectKeys;
}

export interface ProjectKeys {
  MOREL_JWT_SECRET?: string;
  /** A JWKS document with the public keys tokens may be signed with. */
  MOREL_JWKS?: string;
  MOREL_ANON_KEY?: string;
  MOREL_PUBLISHABLE_KEY?: string;
}

function restBinary(): string {
  const bin = process.env.MOREL_REST_BIN ?? join(ROOT, "build/backend/rest/morel-rest");
  if (!existsSync(bin)) throw new Error(`morel-rest is not built (${bin}); run make cpp first`);
  return bin;
}

function readEnvFile(path: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of readFileSync(path, "utf8").split("\n")) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line);
    if (m) out[m[1]] = m[2];
  }
  return out;
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      const port = typeof addr === "object" && addr ? addr.port : 0;
      srv.close(() => resolve(port));
    });
  });
}

/**
 * Who morel-rest runs as: as root (CI), the unprivileged user the stack made for it, as
 * `make backend-up` runs it; otherwise the caller.
 */
function restIdentity(): { uid: number; gid: number } | undefined {
  if (process.getuid?.() !== 0) return undefined;
  const id = (flag: string) => Number(execFileSync("id", [flag, "morel-rest"], { encoding: "utf8" }).trim());
  return { uid: id("-u"), gid: id("-g") };
}

/** Starts morel-rest on a free port and resolves with its URL once it listens. */
function startRest(
  bin: string,
  env: NodeJS.ProcessEnv,
  args: string[],
): Promise<{ child: ChildProcess; url: string; log: () => string }> {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { env, stdio: ["ignore", "pipe", "pipe"], ...restIdentity() });
    let out = "";
    let err = "";
    const timer = setTimeout(() => fail(new Error("morel-rest did not start in 15 s")), 15_000);
    const fail = (e: Error) => {
      clearTimeout(timer);
      child.kill("SIGKILL");
      reject(new Error(`${e.message}\n${err}`));
    };
    child.stderr!.on("data", (d: Buffer) => {
      err += d.toString();
      if (err.length > 200_000) err = err.slice(-100_000);
    });
    child.stdout!.on("data", (d: Buffer) => {
      out += d.toString();
      const m = /listening on (http:\/\/[0-9.]+:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1], log: () => err });
      }
    });
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`morel-rest exited with status ${code}`)));
  });
}

export async function startBackend(options: BackendOptions = {}): Promise<BackendHandle> {
  const bin = restBinary();
  const dir = mkdtempSync(join(tmpdir(), "morel-backend-"));
  // The cluster's own folder belongs to the postgres user, which must be able to enter this one.
  chmodSync(dir, 0o755);
  const env = { ...process.env, MOREL_REST_BIN: bin };
  const stack = (...args: string[]) => run(STACK, [...args, "--dir", dir], { env, cwd: ROOT });

  let pool: pg.Pool | undefined;
  let rest: ChildProcess | undefined;
  const cleanup = async () => {
    if (rest && rest.exitCode === null && rest.signalCode === null) {
      const exited = new Promise((ok) => rest!.once("exit", ok));
      rest.kill("SIGTERM");
      await exited;
    }
    await pool?.end().catch(() => {});
    pool = undefined;
    await stack("down").catch(() => {});
    rmSync(dir, { recursive: true, force: true });
  };

  try {
    // The free port may be taken by someone else before PostgreSQL binds it: try another.
    for (let attempt = 1; ; attempt++) {
      try {
        await stack("up", "--pg-port", String(await freePort()), "--no-rest", "--throwaway");
        break;
      } catch (e) {
        if (attempt === 3) throw e;
        await stack("down").catch(() => {});
        for (const f of ["pg", "pgpass", "db.env", "local.env", ".authenticator.pw"]) {
          rmSync(join(dir, f), { recursive: true, force: true });
        }
      }
    }
    const keys = readEnvFile(join(dir, "local.env"));
    const db = readEnvFile(join(dir, "db.env"));
    const superPassword = readFileSync(join(dir, "pgpass"), "utf8")
      .split("\n")
      .find((l) => l.split(":")[3] === "postgres")!
      .split(":")[4];
    pool = new pg.Pool({
      host: "127.0.0.1",
      port: Number(db.PGPORT),
      user: "postgres",
      password: superPassword,
      database: "postgres",
      max: 2,
    });

    const args = ["--host", "127.0.0.1", "--port", "0", "--max-rows", String(options.maxRows ?? 5000)];
    if (options.publicDir) {
      // Published files are public; their folder must be readable by the user morel-rest runs as.
      chmodSync(options.publicDir, 0o755);
      args.push("--public-dir", options.publicDir);
    }
    const keyEnv: ProjectKeys = options.projectKeys ?? {
      MOREL_JWT_SECRET: keys.MOREL_JWT_SECRET,
      MOREL_ANON_KEY: keys.MOREL_ANON_KEY,
      MOREL_PUBLISHABLE_KEY: keys.MOREL_PUBLISHABLE_KEY,
    };
    const restEnv: NodeJS.ProcessEnv = { ...process.env };
    for (const name of ["MOREL_JWT_SECRET", "MOREL_JWKS", "MOREL_ANON_KEY", "MOREL_PUBLISHABLE_KEY"]) {
      delete restEnv[name];
      delete restEnv[`${name}_FILE`];
    }
    const started = await startRest(bin, {
      ...restEnv,
      PGHOST: "127.0.0.1",
      PGPORT: db.PGPORT,
      PGDATABASE: "postgres",
      PGUSER: "authenticator",
      PGPASSFILE: join(dir, "rest.pgpass"),
      ...keyEnv,
    }, args);
    rest = started.child;
    const restLog = started.log;

    return {
      url: started.url,
      pid: started.child.pid!,
      anonKey: keys.MOREL_ANON_KEY,
      publishableKey: keys.MOREL_PUBLISHABLE_KEY,
      appKey: keys.MOREL_APP_KEY,
      jwtSecret: keys.MOREL_JWT_SECRET,
      async sql<T = Record<string, unknown>>(text: string, params: unknown[] = []) {
        if (!pool) throw new Error("the backend is stopped");
        const res = await pool.query(text, params);
        return res.rows as T[];
      },
      async superuserClient() {
        const c = new pg.Client({ host: "127.0.0.1", port: Number(db.PGPORT), user: "postgres", password: superPassword, database: "postgres" });
        await c.connect();
        return c;
      },
      restLog,
      async stopRest() {
        if (rest && rest.exitCode === null && rest.signalCode === null) {
          const exited = new Promise((ok) => rest!.once("exit", ok));
          rest.kill("SIGTERM");
          await exited;
        }
      },
      stop: cleanup,
    };
  } catch (e) {
    await cleanup();
    throw e;
  }
}
