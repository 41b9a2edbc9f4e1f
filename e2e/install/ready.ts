// Starts an installed or unpacked host with --print-ready and gives its ready line.
import { spawn } from "node:child_process";

export async function readyLine(binary: string, cwd: string, env: NodeJS.ProcessEnv): Promise<string> {
  const child = spawn(binary, ["--print-ready"], { cwd, env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  try {
    return await new Promise<string>((ok, fail) => {
      const timer = setTimeout(() => fail(new Error(`no ready line in 60 s\n${err}`)), 60_000);
      child.stdout.on("data", (d) => {
        out += d;
        const line = out.split("\n").find((l) => l.startsWith("interface-ready"));
        if (line) {
          clearTimeout(timer);
          ok(line);
        }
      });
      child.once("exit", (code) => fail(new Error(`exited ${code}\n${err}`)));
    });
  } finally {
    child.kill("SIGTERM");
  }
}
