// Builds the tracker's copies from tracker/morel.source.js:
//  - the served copy (no built-in ingest defaults, minified), shipped with the interface;
//  - a published copy (ingest URL and ingest key built in, minified) with the demo page,
//    for the address that customers' pages load the tracker from.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { minify } from "terser";

const here = dirname(fileURLToPath(import.meta.url));
export const sourcePath = join(here, "morel.source.js");
export const demoPath = join(here, "demo", "index.html");

const URL_PLACEHOLDER = '"__MOREL_API_URL__"';
const KEY_PLACEHOLDER = '"__MOREL_API_KEY__"';

export function readSource() {
  return readFileSync(sourcePath, "utf8");
}

function replaceOnce(text, placeholder, value) {
  const at = text.indexOf(placeholder);
  if (at < 0 || text.indexOf(placeholder, at + 1) >= 0) {
    throw new Error(`tracker source must hold ${placeholder} exactly once`);
  }
  // JSON text is a valid JavaScript string literal, so no value can break out of it.
  return text.slice(0, at) + JSON.stringify(value) + text.slice(at + placeholder.length);
}

/** The source with its two ingest defaults replaced (empty strings for the served copy). */
export function fillDefaults(source, url, key) {
  return replaceOnce(replaceOnce(source, URL_PLACEHOLDER, url), KEY_PLACEHOLDER, key);
}

export async function minifyTracker(code) {
  const out = await minify(code, {
    ecma: 2017,
    compress: { passes: 3, ecma: 2017 },
    mangle: true,
    format: { comments: false, ecma: 2017 },
  });
  if (typeof out.code !== "string") throw new Error("terser produced no output");
  return out.code;
}

/** The served form, `morel.js`: built-in defaults empty, minified. */
export async function buildServed(source = readSource()) {
  return minifyTracker(fillDefaults(source, "", ""));
}

function keyRole(key) {
  const parts = key.split(".");
  if (parts.length !== 3) return null;
  try {
    const claims = JSON.parse(Buffer.from(parts[1], "base64url").toString("utf8"));
    return claims && typeof claims === "object" && typeof claims.role === "string" ? claims.role : null;
  } catch {
    return null;
  }
}

/**
 * Checks what goes into a published copy. Every visitor of every tracked site can read the key
 * built into it, so only a public API key is taken: the project's legacy `anon` key (a JWT with
 * role `anon`) or its `sb_publishable_…` key. Both may only add real events.
 */
export function checkPublishSettings(url, key) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error("publish: --url must be an absolute http(s) URL");
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") {
    throw new Error("publish: --url must be an absolute http(s) URL");
  }
  if (parsed.search || parsed.hash || parsed.username || parsed.password) {
    throw new Error("publish: --url must be a plain base URL (no credentials, query or fragment)");
  }
  if (!/^[\w.-]+$/.test(key)) {
    throw new Error("publish: --key must be the project's public API key (legacy anon or sb_publishable_…)");
  }
  if (key.startsWith("sb_secret_")) {
    throw new Error("publish: the key is a secret key; a published copy may only carry a public key (legacy anon or sb_publishable_…)");
  }
  if (key.startsWith("sb_publishable_") && key.length > "sb_publishable_".length) return;
  const role = keyRole(key);
  if (role === null) {
    throw new Error("publish: --key must be the project's public API key (legacy anon or sb_publishable_…)");
  }
  if (role !== "anon") {
    throw new Error(`publish: the key has role "${role}"; a published copy may only carry a public key (legacy anon or sb_publishable_…)`);
  }
}

/** A published copy: ingest URL and ingest key built in, minified. */
export async function buildPublished(url, key, source = readSource()) {
  checkPublishSettings(url, key);
  return minifyTracker(fillDefaults(source, url, key));
}

/** Writes `dist/morel.js` (served form) and `dist/morel.source.js` (the source as written). */
export async function writeDist(distDir) {
  const source = readSource();
  mkdirSync(distDir, { recursive: true });
  writeFileSync(join(distDir, "morel.js"), await buildServed(source));
  writeFileSync(join(distDir, "morel.source.js"), source);
}

/** Writes `out/morel.js` (published copy) and `out/demo/index.html`. */
export async function publish({ url, key, out }) {
  const code = await buildPublished(url, key);
  mkdirSync(join(out, "demo"), { recursive: true });
  writeFileSync(join(out, "morel.js"), code);
  writeFileSync(join(out, "demo", "index.html"), readFileSync(demoPath));
}
