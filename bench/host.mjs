// Host benchmarks: start to the interface's ready line, memory of the whole process tree at
// idle, and the size of the executable. Prints `name: value` lines.
// The yardstick for the start is a bare web view (host/bench/bare_webview.cpp: one window, one
// tiny page, WebKit's defaults) that prints the same ready line; both are launched alternately
// in the same run, under the same Xvfb, so a busy machine slows both alike.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "..");
const binary = process.env.MOREL_HOST_BINARY ?? join(root, "build/host/morel");
const bareBinary = process.env.MOREL_BARE_BINARY ?? join(dirname(binary), "morel_bare_webview");
const RUNS = Number(process.env.MOREL_BENCH_RUNS ?? 7);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

function freeDisplay() {
  for (let n = 90; n < 190; n++) if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return n;
  throw new Error("no free X display");
}

async function startXvfb() {
  const n = freeDisplay();
  const proc = spawn("Xvfb", [`:${n}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], { stdio: "ignore" });
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(50);
  return { display: `:${n}`, stop: () => proc.kill("SIGTERM") };
}

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) ?? []));
  return out;
}

// CPU time (user + system, ms) the tree has used: less noisy than wall time on a busy machine.
function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return ticks * 10;
}

function pssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// One launch of `program`: milliseconds from spawn to its ready line, and, when asked, the PSS
// of the program and all its WebKit processes once its page has been idle for a while.
async function launch(program, display, dataRoot, measureMemory) {
  const env = { ...process.env, DISPLAY: display, XDG_DATA_HOME: join(dataRoot, "data"), XDG_CACHE_HOME: join(dataRoot, "cache") };
  for (const dir of [env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) mkdirSync(dir, { recursive: true });
  const launchedAt = Date.now() + (performance.now() % 1); // wall clock, as the page reports it
  const proc = spawn(program, ["--print-ready"], { env, stdio: ["ignore", "pipe", "inherit"] });
  const ready = await new Promise((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error("the host did not report ready within 20 s")), 20_000);
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/interface-ready page_ms=([\d.]+) host_ms=([\d.]+)/);
      if (m) {
        clearTimeout(timer);
        ok({ page: Number(m[1]), host: Number(m[2]) });
      }
    });
    proc.on("exit", (code) => fail(new Error(`the host exited with ${code} before it was ready`)));
  });
  const cpu = cpuMs(descendants(proc.pid));
  let pss = null;
  if (measureMemory) {
    await sleep(4000);
    pss = descendants(proc.pid).reduce((sum, pid) => sum + pssKiB(pid), 0) / 1024;
  }
  const exited = new Promise((ok) => proc.on("exit", ok));
  proc.kill("SIGTERM");
  await Promise.race([exited, sleep(3000)]);
  if (proc.exitCode === null) proc.kill("SIGKILL");
  await sleep(300); // let the web processes go before the next run
  return { startMs: ready.page - launchedAt, pss, cpu };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
const fmt = (x) => (Math.round(x * 10) / 10).toString();

const range = (s, f = fmt) => `${f(s.min)} / ${f(s.median)} / ${f(s.max)}`;
const load = () => loadavg().map((l) => l.toFixed(2)).join(" ");

for (const program of [binary, bareBinary]) {
  if (!existsSync(program)) {
    console.error(`bench/host: ${program} is not built`);
    process.exit(1);
  }
}
const x = await startXvfb();
const dataRoot = mkdtempSync(join(tmpdir(), "morel-bench-host-"));
try {
  const app = { program: binary, data: join(dataRoot, "app"), starts: [], cpus: [], memory: [] };
  const bare = { program: bareBinary, data: join(dataRoot, "bare"), starts: [], cpus: [], memory: [] };
  const loadBefore = load();
  // The first start of each creates its data folders and caches.
  for (const p of [app, bare]) await launch(p.program, x.display, p.data, false);
  for (let i = 0; i < RUNS; i++) {
    // Alternating which goes first keeps a drift in the machine's load from favouring either.
    for (const p of i % 2 === 0 ? [app, bare] : [bare, app]) {
      const r = await launch(p.program, x.display, p.data, p === app && i < 3);
      p.starts.push(r.startMs);
      p.cpus.push(r.cpu);
      if (r.pss !== null) p.memory.push(r.pss);
    }
  }
  const s = stats(app.starts);
  const b = stats(bare.starts);
  const m = stats(app.memory);
  console.error(`load average (1, 5, 15 min) before / after: ${loadBefore} / ${load()}`);
  console.error(`cpu time to the ready line (ms) min/median/max: host ${range(stats(app.cpus), String)}, bare ${range(stats(bare.cpus), String)}`);
  console.error(`host_start_ms min/median/max: ${range(s)} (${RUNS} runs)`);
  console.error(`host_bare_start_ms min/median/max: ${range(b)} (${RUNS} runs, alternating with the host)`);
  console.error(`host / bare, medians: ${(s.median / b.median).toFixed(3)}`);
  console.error(`host_pss_mib min/median/max: ${range(m)} (${app.memory.length} runs)`);
  console.log(`host_start_ms: ${fmt(s.median)}`);
  console.log(`host_bare_start_ms: ${fmt(b.median)}`);
  console.log(`host_pss_mib: ${fmt(m.median)}`);
  console.log(`host_binary_mib: ${(statSync(binary).size / 1048576).toFixed(2)}`);
} finally {
  x.stop();
  rmSync(dataRoot, { recursive: true, force: true });
}
