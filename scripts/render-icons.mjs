// Renders the application icon's PNG sizes for the hicolor theme from its SVG with Debian's
// Chromium (ImageMagick here has no SVG reader). Run after changing host/data/icons/*.svg:
//   node scripts/render-icons.mjs
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";

const dir = new URL("../host/data/icons/", import.meta.url).pathname;
const svg = readFileSync(`${dir}com.morel.app.svg`, "utf8");
export const SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

const browser = await chromium.launch({
  executablePath: process.env.MOREL_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
try {
  for (const size of SIZES) {
    const page = await browser.newPage({ viewport: { width: size, height: size } });
    const src = `data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}`;
    await page.setContent(`<style>html,body{margin:0;background:transparent}</style><img src="${src}" width="${size}" height="${size}">`);
    await page.locator("img").screenshot({ path: `${dir}com.morel.app-${size}.png`, omitBackground: true });
    await page.close();
  }
} finally {
  await browser.close();
}
