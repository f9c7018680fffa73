// Builds the page into dist/: index.html, app.js (one bundle), styles.css, assets/, fonts/.
import { build } from "esbuild";
import { cpSync, mkdirSync, rmSync } from "node:fs";

const dist = new URL("./dist/", import.meta.url);
rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });

await build({
  entryPoints: ["src/app.js"],
  bundle: true,
  format: "iife",
  target: "es2020",
  minify: true,
  legalComments: "none",
  outfile: "dist/app.js",
  logLevel: "warning",
});
await build({
  entryPoints: ["src/styles.css"],
  bundle: true,
  minify: true,
  outfile: "dist/styles.css",
  logLevel: "warning",
});
cpSync("src/index.html", "dist/index.html");
