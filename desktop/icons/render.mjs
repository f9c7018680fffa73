#!/usr/bin/env node
// Renders the project's drawings to the PNG files committed beside them: the program
// icons (icon-<size>.png), the page's logo (logo.png, the 128-pixel icon) and the
// mascot (mascot.png). Run it after changing logo.svg or mascot.svg:
//   node desktop/icons/render.mjs
// Headless Chromium draws each SVG at its size on a transparent background.
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Browser } from "../../ui/tools/webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ICON_SIZES = [16, 32, 48, 64, 128, 256];

async function render(browser, svgFile, width, height, outFile) {
  const svg = readFileSync(join(here, svgFile), "utf8").replace(
    /<svg([^>]*?)\swidth="[^"]*"\sheight="[^"]*"/,
    `<svg$1 width="${width}" height="${height}" style="display:block"`,
  );
  const html = `<!DOCTYPE html><html><body style="margin:0;background:transparent">${svg}</body></html>`;
  await browser.navigate(`data:text/html;base64,${Buffer.from(html).toString("base64")}`);
  await browser.cdp("Emulation.setDefaultBackgroundColorOverride", { color: { r: 0, g: 0, b: 0, a: 0 } });
  const shot = await browser.cdp("Page.captureScreenshot", {
    format: "png",
    clip: { x: 0, y: 0, width, height, scale: 1 },
  });
  writeFileSync(join(here, outFile), Buffer.from(shot.data, "base64"));
}

const browser = await Browser.launch({ width: 800, height: 800 });
try {
  for (const size of ICON_SIZES) await render(browser, "logo.svg", size, size, `icon-${size}.png`);
  await render(browser, "mascot.svg", 360, 389, "mascot.png");
} finally {
  await browser.close();
}
copyFileSync(join(here, "icon-128.png"), join(here, "logo.png"));
