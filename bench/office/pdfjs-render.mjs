// Draws every page of the PDFs given at DPI with pdf.js in Node and prints
// the milliseconds all the pages took and how many there were, as
// "MS PAGES". A benchmark tool only: pdfjs-dist and @napi-rs/canvas come
// from the folder in PDFJS_DIR (bench/office/render installs them there).
//   node pdfjs-render.mjs DPI FILE...
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const dir = process.env.PDFJS_DIR;
const pdfjs = await import(pathToFileURL(path.join(dir, "node_modules/pdfjs-dist/legacy/build/pdf.mjs")).href);
const dpi = Number(process.argv[2]);
let ms = 0, pages = 0;
for (const file of process.argv.slice(3)) {
  const data = new Uint8Array(fs.readFileSync(file));
  const t0 = performance.now();
  const doc = await pdfjs.getDocument({ data, isEvalSupported: false, disableFontFace: true, verbosity: 0 }).promise;
  for (let i = 1; i <= doc.numPages; ++i) {
    const page = await doc.getPage(i);
    const viewport = page.getViewport({ scale: dpi / 72 });
    const canvas = doc.canvasFactory.create(Math.ceil(viewport.width), Math.ceil(viewport.height));
    await page.render({ canvasContext: canvas.context, viewport }).promise;
    doc.canvasFactory.destroy(canvas);
    page.cleanup();
    ++pages;
  }
  await doc.destroy();
  ms += performance.now() - t0;
}
console.log(ms.toFixed(1), pages);
