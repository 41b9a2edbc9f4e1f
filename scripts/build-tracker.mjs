// Builds the tracker's forms (filled in once the tracker lands).
//   node scripts/build-tracker.mjs                 -> dist/morel.js, dist/morel.source.js
//   node scripts/build-tracker.mjs publish --url U --key K --out DIR
//                                                  -> DIR/morel.js (published copy), DIR/demo/
import { existsSync } from "node:fs";
if (!existsSync("tracker/morel.source.js")) process.exit(0);
