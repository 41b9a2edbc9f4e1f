// Builds the tracker's served form into dist/ (filled in once the tracker lands).
import { existsSync } from "node:fs";
if (!existsSync("tracker/morel.source.js")) process.exit(0);
