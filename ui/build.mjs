// Builds the page into the folder given as the first argument (the build folder's
// ui/dist): index.html, app.js (one bundle), styles.css, assets/ (logo and mascot) and
// fonts/ (eleven faces).
//   node build.mjs <output folder>
import { build } from "esbuild";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
if (!process.argv[2]) {
  console.error("usage: node build.mjs <output folder>");
  process.exit(2);
}
const dist = resolve(process.argv[2]);
const icons = join(here, "..", "desktop", "icons");

const FONTS = [
  ["plus-jakarta-sans", "plus-jakarta-sans-latin-400-normal.woff2"],
  ["plus-jakarta-sans", "plus-jakarta-sans-latin-500-normal.woff2"],
  ["plus-jakarta-sans", "plus-jakarta-sans-latin-600-normal.woff2"],
  ["plus-jakarta-sans", "plus-jakarta-sans-latin-700-normal.woff2"],
  ["plus-jakarta-sans", "plus-jakarta-sans-vietnamese-400-normal.woff2"],
  ["plus-jakarta-sans", "plus-jakarta-sans-vietnamese-500-normal.woff2"],
  ["plus-jakarta-sans", "plus-jakarta-sans-vietnamese-600-normal.woff2"],
  ["plus-jakarta-sans", "plus-jakarta-sans-vietnamese-700-normal.woff2"],
  ["jetbrains-mono", "jetbrains-mono-latin-400-normal.woff2"],
  ["jetbrains-mono", "jetbrains-mono-latin-500-normal.woff2"],
  ["jetbrains-mono", "jetbrains-mono-latin-600-normal.woff2"],
];

rmSync(dist, { recursive: true, force: true });
mkdirSync(join(dist, "fonts"), { recursive: true });
mkdirSync(join(dist, "assets"), { recursive: true });

await build({
  absWorkingDir: here,
  entryPoints: ["src/app.js"],
  bundle: true,
  format: "esm",
  target: "es2020",
  minify: true,
  legalComments: "none",
  // The editor's language grammars are chunks of their own, loaded when first needed.
  splitting: true,
  outdir: dist,
  chunkNames: "chunks/[name]-[hash]",
  logLevel: "warning",
});
await build({
  absWorkingDir: here,
  entryPoints: ["src/styles.css"],
  bundle: true,
  minify: true,
  // The faces are copied next to the sheet; their relative addresses stay as written.
  external: ["./fonts/*"],
  outfile: join(dist, "styles.css"),
  logLevel: "warning",
});
copyFileSync(join(here, "src", "index.html"), join(dist, "index.html"));
for (const [pkg, file] of FONTS) {
  copyFileSync(join(here, "node_modules", "@fontsource", pkg, "files", file), join(dist, "fonts", file));
}
copyFileSync(join(icons, "logo.png"), join(dist, "assets", "logo.png"));
copyFileSync(join(icons, "mascot.png"), join(dist, "assets", "mascot.png"));
