// Writes Morel's brand files into ui/public/: the marks, the wordmark (our own lower-case
// lettering, built here from stems and rings so every file carries outlines, never text),
// the lockups, the icon sprite, the brand sheet and the multi-size favicon.
//
//   node ui/design/brand/generate.mjs
//
// The output is committed; run this again only when the drawings change.

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const publicDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "public");
const brandDir = join(publicDir, "brand");

// ---------------------------------------------------------------------------------------
// The mark: a 4 × 4 grid on a 100 × 100 canvas, cold on the left and bottom, hot top right.

const PALETTE = ["#FF2D55", "#FF6B2C", "#F0A93A", "#1F7488", "#2A3346", "#0E0E12"];
const CELL_AT = [15, 34, 53, 72];
const CELL = 13;
const CELL_RADIUS = 3.2;
const MARK_COLORS = [
  ["#2A3346", "#F0A93A", "#FF6B2C", "#FF6B2C"],
  ["#2A3346", "#F0A93A", "#FF2D55", "#FF2D55"],
  ["#2A3346", "#1F7488", "#FF6B2C", "#FF6B2C"],
  ["#2A3346", "#2A3346", "#1F7488", "#1F7488"],
];
const MONO_OPACITY = [
  [0.223, 0.433, 0.741, 0.763],
  [0.241, 0.512, 0.907, 0.935],
  [0.211, 0.38, 0.629, 0.646],
  [0.175, 0.227, 0.303, 0.309],
];

function markCells(fillFor) {
  const cells = [];
  MARK_COLORS.forEach((row, r) =>
    row.forEach((_, c) => {
      const { fill, opacity } = fillFor(r, c);
      const op = opacity === undefined ? "" : ` fill-opacity="${opacity}"`;
      cells.push(
        `<rect x="${CELL_AT[c]}" y="${CELL_AT[r]}" width="${CELL}" height="${CELL}" rx="${CELL_RADIUS}" fill="${fill}"${op}/>`,
      );
    }),
  );
  return cells.join("");
}

const colourCells = () => markCells((r, c) => ({ fill: MARK_COLORS[r][c] }));
const monoCells = (fill) => markCells((r, c) => ({ fill, opacity: MONO_OPACITY[r][c] }));

// ---------------------------------------------------------------------------------------
// The wordmark "morel": geometric lower case, stems and rings of one stroke width.
// Every sub-path runs clockwise (on screen), so under the non-zero rule overlapping parts
// merge and the counters, drawn anticlockwise, stay open.

const WORD_W = 230.12;
const WORD_H = 68.38;
const STROKE = 9;
const ASCENDER = 8;
const X_TOP = 24;
const BASELINE = 60;
const X_HEIGHT = BASELINE - X_TOP;

const n = (v) => Number(v.toFixed(2)).toString();
const pt = (x, y) => `${n(x)} ${n(y)}`;

function rect(x0, y0, x1, y1) {
  return `M${pt(x0, y0)}H${n(x1)}V${n(y1)}H${n(x0)}Z`;
}

// Ring sector between angles a0 < a1 (radians, y pointing down: π/2 is the bottom).
function sector(cx, cy, outer, inner, a0, a1) {
  const at = (r, a) => pt(cx + r * Math.cos(a), cy + r * Math.sin(a));
  const large = a1 - a0 > Math.PI ? 1 : 0;
  return (
    `M${at(outer, a0)}A${n(outer)} ${n(outer)} 0 ${large} 1 ${at(outer, a1)}` +
    `L${at(inner, a1)}A${n(inner)} ${n(inner)} 0 ${large} 0 ${at(inner, a0)}Z`
  );
}

function ring(cx, cy, outer, inner) {
  return (
    `M${pt(cx - outer, cy)}A${n(outer)} ${n(outer)} 0 1 1 ${pt(cx + outer, cy)}A${n(outer)} ${n(outer)} 0 1 1 ${pt(cx - outer, cy)}Z` +
    `M${pt(cx - inner, cy)}A${n(inner)} ${n(inner)} 0 1 0 ${pt(cx + inner, cy)}A${n(inner)} ${n(inner)} 0 1 0 ${pt(cx - inner, cy)}Z`
  );
}

const glyphs = {
  m(x) {
    const R = 15.5;
    const cy = X_TOP + R;
    const second = x + 2 * R - STROKE;
    return {
      width: 4 * R - STROKE,
      d:
        rect(x, X_TOP, x + STROKE, BASELINE) +
        sector(x + R, cy, R, R - STROKE, Math.PI, 2 * Math.PI) +
        rect(second, cy, second + STROKE, BASELINE) +
        sector(second + R, cy, R, R - STROKE, Math.PI, 2 * Math.PI) +
        rect(x + 4 * R - 2 * STROKE, cy, x + 4 * R - STROKE, BASELINE),
    };
  },
  o(x) {
    const R = X_HEIGHT / 2;
    return { width: 2 * R, d: ring(x + R, X_TOP + R, R, R - STROKE) };
  },
  r(x) {
    const R = 16;
    const end = (295 / 180) * Math.PI;
    return {
      width: R + R * Math.cos(end),
      d: rect(x, X_TOP, x + STROKE, BASELINE) + sector(x + R, X_TOP + R, R, R - STROKE, Math.PI, end),
    };
  },
  e(x) {
    const R = X_HEIGHT / 2;
    const cx = x + R;
    const cy = X_TOP + R;
    const open = (38 / 180) * Math.PI;
    return {
      width: 2 * R,
      d: sector(cx, cy, R, R - STROKE, open, 2 * Math.PI) + rect(cx - R + STROKE - 1, cy - 2, cx + R, cy + 4.5),
    };
  },
  l(x) {
    return { width: STROKE, d: rect(x, ASCENDER, x + STROKE, BASELINE) };
  },
};

const WORD_LEFT = 17.7;
// Space after each letter; the r's open shoulder needs less.
const TRACKING = { m: 10, o: 10, r: 8, e: 10, l: 0 };

function wordmarkPath() {
  let x = WORD_LEFT;
  let d = "";
  for (const letter of "morel") {
    const glyph = glyphs[letter](x);
    d += glyph.d;
    x += glyph.width + TRACKING[letter];
  }
  return { d, right: x };
}

const WORDMARK = wordmarkPath().d;

// ---------------------------------------------------------------------------------------
// Files

const svg = (viewBox, width, height, body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}" width="${width}" height="${height}">${body}</svg>\n`;

const wordmarkAt = (fill, transform) =>
  `<path${transform ? ` transform="${transform}"` : ""} fill="${fill}" d="${WORDMARK}"/>`;

// In the lockups the wordmark's baseline start sits at (125.4, 69.96), at 0.6 scale.
const LOCKUP_WORD = `translate(125.4 69.96) scale(0.6) translate(${-WORD_LEFT} ${-BASELINE})`;

const files = {
  "brand/morel-mark.svg": svg("0 0 100 100", 100, 100, colourCells()),
  "brand/morel-mark-mono-white.svg": svg("0 0 100 100", 100, 100, monoCells("#FFFFFF")),
  "brand/morel-mark-mono-black.svg": svg("0 0 100 100", 100, 100, monoCells("#000000")),
  "brand/morel-icon.svg": svg(
    "0 0 100 100",
    100,
    100,
    `<rect x="2" y="2" width="96" height="96" rx="22" fill="#0E0E12"/>${colourCells()}`,
  ),
  "brand/morel-appicon-square.svg": svg(
    "0 0 100 100",
    100,
    100,
    `<rect width="100" height="100" fill="#0E0E12"/>${colourCells()}`,
  ),
  "brand/morel-wordmark-light.svg": svg(
    `0 0 ${WORD_W} ${WORD_H}`,
    WORD_W,
    WORD_H,
    `<rect width="${WORD_W}" height="${WORD_H}" fill="#0E0E12"/>${wordmarkAt("#F4F4F5")}`,
  ),
  "brand/morel-wordmark-dark.svg": svg(`0 0 ${WORD_W} ${WORD_H}`, WORD_W, WORD_H, wordmarkAt("#0E0E12")),
  "brand/morel-lockup-dark.svg": svg(
    "-10 -10 284.1 120",
    284.1,
    120,
    `<rect x="-10" y="-10" width="284.1" height="120" fill="#0A0A0B"/>${colourCells()}${wordmarkAt("#F4F4F5", LOCKUP_WORD)}`,
  ),
  "brand/morel-lockup-light.svg": svg(
    "-10 -10 284.1 120",
    284.1,
    120,
    `${colourCells()}${wordmarkAt("#0E0E12", LOCKUP_WORD)}`,
  ),
};
files["brand/favicon.svg"] = files["brand/morel-icon.svg"];

// Icon sprite: six symbols on a 24 × 24 grid, drawn in the current text colour.
const ICONS = {
  "bluesky-icon":
    '<path d="M12 11.2C10.2 7.6 6.6 3.6 4 3.3 2.2 3.1 1.6 4.4 1.9 6.6c.4 2.9 2 4.3 4.9 4.6-3.3.6-4.4 2.6-2.9 4.8 1.7 2.4 4.6 2.2 6.4-.4.8-1.1 1.3-2.3 1.7-3.4.4 1.1.9 2.3 1.7 3.4 1.8 2.6 4.7 2.8 6.4.4 1.5-2.2.4-4.2-2.9-4.8 2.9-.3 4.5-1.7 4.9-4.6.3-2.2-.3-3.5-2.1-3.3-2.6.3-6.2 4.3-8 7.9z"/>',
  "discord-icon":
    '<path fill-rule="evenodd" d="M7.5 4.5c1.4-.5 2.9-.8 4.5-.8s3.1.3 4.5.8c1.9.7 3 2 3.6 4 .8 2.5 1.1 5.2.9 7.8-1.3 1.5-3 2.5-4.9 3l-1-1.8c-1 .3-2 .4-3.1.4s-2.1-.1-3.1-.4l-1 1.8c-1.9-.5-3.6-1.5-4.9-3-.2-2.6.1-5.3.9-7.8.6-2 1.7-3.3 3.6-4zM9 10.6a1.6 1.8 0 1 0 0 3.6 1.6 1.8 0 1 0 0-3.6zm6 0a1.6 1.8 0 1 0 0 3.6 1.6 1.8 0 1 0 0-3.6z"/>',
  "documentation-icon":
    '<path fill-rule="evenodd" d="M6 2.5h8.5L19 7v13a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 5 20V4a1.5 1.5 0 0 1 1-1.5zM14 4v3.5h3.5zM8 11h8v1.5H8zm0 3.5h8V16H8zm0 3.5h5.5v1.5H8z"/>',
  "github-icon":
    '<path fill-rule="evenodd" d="M12 1.8a10.2 10.2 0 1 1 0 20.4 10.2 10.2 0 0 1 0-20.4zM7.6 6.4l.3 3.1a5 5 0 0 0-.6 2.4c0 3 2.1 4.6 4.7 4.6s4.7-1.6 4.7-4.6c0-.9-.2-1.7-.6-2.4l.3-3.1-2.6 1.4a7 7 0 0 0-3.6 0zm2.7 5.3a.9 1.1 0 1 0 0 2.2.9 1.1 0 1 0 0-2.2zm3.4 0a.9 1.1 0 1 0 0 2.2.9 1.1 0 1 0 0-2.2z"/>',
  "social-icon":
    '<path d="M17.5 3a3 3 0 1 1-2.5 4.7l-5.2 2.7a3 3 0 0 1 0 3.2l5.2 2.7a3 3 0 1 1-.7 1.4l-5.2-2.7a3 3 0 1 1 0-6l5.2-2.7A3 3 0 0 1 17.5 3z"/>',
  "x-icon": '<path d="M3.5 3h5.2l11.8 18h-5.2zM18.6 3h2.1l-6.9 7.9-1.1-1.6zM10.3 13.5l1.1 1.6L5.4 21H3.3z"/>',
};

files["icons.svg"] =
  `<svg xmlns="http://www.w3.org/2000/svg" style="display:none">` +
  Object.entries(ICONS)
    .map(([id, body]) => `<symbol id="${id}" viewBox="0 0 24 24" fill="currentColor">${body}</symbol>`)
    .join("") +
  `</svg>\n`;

// Presentation sheet: marks, lockups, icons and the six brand swatches.
function brandSheet() {
  const label = (x, y, text) =>
    `<text x="${x}" y="${y}" font-family="-apple-system,Helvetica Neue,sans-serif" font-size="14" fill="#6B6B73">${text}</text>`;
  const tile = (x, y, w, h, fill, body) =>
    `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="20" fill="${fill}"/>${body}`;
  const place = (x, y, scale, body) => `<g transform="translate(${x} ${y}) scale(${scale})">${body}</g>`;
  const parts = [
    `<rect width="1600" height="1040" fill="#FAFAF8"/>`,
    place(80, 40, 0.7, colourCells() + wordmarkAt("#0E0E12", LOCKUP_WORD)),
    label(80, 150, "Marks"),
    tile(80, 170, 220, 220, "#FFFFFF", place(90, 180, 2, colourCells())),
    tile(330, 170, 220, 220, "#FFFFFF", place(340, 180, 2, files["brand/morel-icon.svg"].replace(/^<svg[^>]*>|<\/svg>\n$/g, ""))),
    tile(580, 170, 220, 220, "#0E0E12", place(590, 180, 2, colourCells())),
    tile(830, 170, 220, 220, "#FFFFFF", place(840, 180, 2, monoCells("#000000"))),
    tile(1080, 170, 220, 220, "#0E0E12", place(1090, 180, 2, monoCells("#FFFFFF"))),
    label(80, 450, "Lockups"),
    tile(80, 470, 700, 260, "#FFFFFF", place(130, 510, 2, `<g transform="translate(10 10)">${colourCells()}${wordmarkAt("#0E0E12", LOCKUP_WORD)}</g>`)),
    tile(820, 470, 700, 260, "#0A0A0B", place(870, 510, 2, `<g transform="translate(10 10)">${colourCells()}${wordmarkAt("#F4F4F5", LOCKUP_WORD)}</g>`)),
    label(80, 790, "Icons"),
    ...Object.keys(ICONS).map((id, i) =>
      tile(80 + i * 92, 810, 76, 76, "#FFFFFF", `<g transform="translate(${80 + i * 92 + 14} 824) scale(2)" fill="#2A3346">${ICONS[id]}</g>`),
    ),
    label(760, 790, "Palette"),
    ...PALETTE.map(
      (hex, i) =>
        `<rect x="${760 + i * 130}" y="810" width="110" height="110" rx="16" fill="${hex}" stroke="#0000001a"/>` +
        label(760 + i * 130, 945, hex),
    ),
  ];
  return svg("0 0 1600 1040", 1600, 1040, parts.join(""));
}
files["brand/morel-brand-sheet.svg"] = brandSheet();

// ---------------------------------------------------------------------------------------
// favicon.ico: the icon rasterised at 64, 48, 32 and 16 pixels, 32-bit BGRA entries.

function hexColour(hex) {
  const v = parseInt(hex.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

function insideRoundRect(px, py, x, y, w, h, r) {
  if (px < x || py < y || px > x + w || py > y + h) return false;
  const cx = Math.min(Math.max(px, x + r), x + w - r);
  const cy = Math.min(Math.max(py, y + r), y + h - r);
  return (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
}

function iconSample(px, py) {
  for (let r = 0; r < 4; r++)
    for (let c = 0; c < 4; c++)
      if (insideRoundRect(px, py, CELL_AT[c], CELL_AT[r], CELL, CELL, CELL_RADIUS)) return [...hexColour(MARK_COLORS[r][c]), 1];
  if (insideRoundRect(px, py, 2, 2, 96, 96, 22)) return [...hexColour("#0E0E12"), 1];
  return [0, 0, 0, 0];
}

function rasterIcon(size) {
  const SS = 8;
  const pixels = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < SS; sy++)
        for (let sx = 0; sx < SS; sx++) {
          const [sr, sg, sb, sa] = iconSample(((x + (sx + 0.5) / SS) * 100) / size, ((y + (sy + 0.5) / SS) * 100) / size);
          r += sr * sa; g += sg * sa; b += sb * sa; a += sa;
        }
      // Bitmaps in icons are stored bottom-up, as BGRA.
      const o = ((size - 1 - y) * size + x) * 4;
      pixels[o] = a ? Math.round(b / a) : 0;
      pixels[o + 1] = a ? Math.round(g / a) : 0;
      pixels[o + 2] = a ? Math.round(r / a) : 0;
      pixels[o + 3] = Math.round((a / (SS * SS)) * 255);
    }
  const maskRow = Math.ceil(size / 32) * 4;
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8); // colour bitmap plus the (empty) AND mask
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(0, 16);
  header.writeUInt32LE(pixels.length + maskRow * size, 20);
  return Buffer.concat([header, pixels, Buffer.alloc(maskRow * size)]);
}

function icoFile(sizes) {
  const images = sizes.map(rasterIcon);
  const dir = Buffer.alloc(6 + 16 * sizes.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(sizes.length, 4);
  let offset = dir.length;
  sizes.forEach((size, i) => {
    const e = 6 + 16 * i;
    dir.writeUInt8(size, e);
    dir.writeUInt8(size, e + 1);
    dir.writeUInt8(0, e + 2);
    dir.writeUInt8(0, e + 3);
    dir.writeUInt16LE(1, e + 4);
    dir.writeUInt16LE(32, e + 6);
    dir.writeUInt32LE(images[i].length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([dir, ...images]);
}

mkdirSync(brandDir, { recursive: true });
for (const [path, content] of Object.entries(files)) writeFileSync(join(publicDir, path), content);
writeFileSync(join(publicDir, "favicon.ico"), icoFile([64, 48, 32, 16]));
console.log(`wrote ${Object.keys(files).length + 1} files to ${publicDir}; wordmark ends at x=${n(wordmarkPath().right)}`);
