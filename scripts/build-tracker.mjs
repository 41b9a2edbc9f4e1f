// Builds the tracker's copies.
//   node scripts/build-tracker.mjs                 -> dist/morel.js (served form), dist/morel.source.js
//   node scripts/build-tracker.mjs publish --url U --key K --out DIR
//                                                  -> DIR/morel.js (published copy), DIR/demo/index.html
// The published copy carries the project's public key (legacy anon JWT or sb_publishable_…)
// and is refused any other key.
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { publish, writeDist } from "../tracker/build.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");

function usage(message) {
  console.error(`build-tracker: ${message}`);
  console.error("usage: node scripts/build-tracker.mjs [publish --url URL --key KEY --out DIR]");
  process.exit(2);
}

function parseFlags(args) {
  const flags = {};
  for (let i = 0; i < args.length; i += 2) {
    const name = args[i];
    const value = args[i + 1];
    if (!["--url", "--key", "--out"].includes(name)) usage(`unknown argument ${name}`);
    if (value === undefined) usage(`${name} needs a value`);
    flags[name.slice(2)] = value;
  }
  for (const name of ["url", "key", "out"]) if (!flags[name]) usage(`--${name} is required`);
  return flags;
}

const [command, ...rest] = process.argv.slice(2);
try {
  if (command === undefined) {
    await writeDist(join(root, "dist"));
  } else if (command === "publish") {
    const flags = parseFlags(rest);
    await publish({ url: flags.url, key: flags.key, out: resolve(flags.out) });
  } else {
    usage(`unknown command ${command}`);
  }
} catch (error) {
  // The message never contains the key itself.
  console.error(`build-tracker: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(1);
}
