// Host benchmarks: cold start to the interface's first script, memory of the whole process
// tree at idle, and the size of the executable. Prints `name: value` lines.
// Runs the host under its own Xvfb with a throwaway data folder.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "..");
const binary = process.env.MOREL_HOST_BINARY ?? join(root, "build/host/morel");
const RUNS = Number(process.env.MOREL_BENCH_RUNS ?? 5);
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

// One launch: milliseconds from spawn to the page's first script, and, when asked, the PSS of
// the host and all its WebKit processes once the interface has been idle for a while.
async function launch(display, dataRoot, measureMemory) {
  const env = { ...process.env, DISPLAY: display, XDG_DATA_HOME: join(dataRoot, "data"), XDG_CACHE_HOME: join(dataRoot, "cache") };
  const launchedAt = Date.now() + (performance.now() % 1); // wall clock, as the page reports it
  const proc = spawn(binary, ["--print-ready"], { env, stdio: ["ignore", "pipe", "inherit"] });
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

if (!existsSync(binary)) {
  console.error(`bench/host: ${binary} is not built`);
  process.exit(1);
}
const x = await startXvfb();
const dataRoot = mkdtempSync(join(tmpdir(), "morel-bench-host-"));
try {
  await launch(x.display, dataRoot, false); // first start creates the data folders and caches
  const starts = [];
  const cpus = [];
  const memory = [];
  for (let i = 0; i < RUNS; i++) {
    const r = await launch(x.display, dataRoot, i < 3);
    starts.push(r.startMs);
    cpus.push(r.cpu);
    if (r.pss !== null) memory.push(r.pss);
  }
  const s = stats(starts);
  const m = stats(memory);
  const c = stats(cpus);
  console.error(`cpu time to first script (ms) min/median/max: ${c.min} / ${c.median} / ${c.max}`);
  console.error(`host_start_ms min/median/max: ${fmt(s.min)} / ${fmt(s.median)} / ${fmt(s.max)} (${RUNS} runs)`);
  console.error(`host_pss_mib min/median/max: ${fmt(m.min)} / ${fmt(m.median)} / ${fmt(m.max)} (${memory.length} runs)`);
  console.log(`host_start_ms: ${fmt(s.median)}`);
  console.log(`host_pss_mib: ${fmt(m.median)}`);
  console.log(`host_binary_mib: ${(statSync(binary).size / 1048576).toFixed(2)}`);
} finally {
  x.stop();
  rmSync(dataRoot, { recursive: true, force: true });
}
