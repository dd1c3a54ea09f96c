// SQL completion in WebKitGTK: preparation time and per-request latency of the console's completion source on
// generated catalogs of 1,000, 10,000 and 50,000 tables of 20 columns with 20,000 routines. The source and the
// editor's configuration are bundled from renderer/src and run inside the real application's window (the
// application's own catalog store holds at most 20,000 tables, so the catalogs are made in the page).
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { percentile } from "./support/stats.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "..", "renderer", "package.json"));
const { By, until } = require("selenium-webdriver");
const { build } = await import(require.resolve("vite"));

const SIZES = [1_000, 10_000, 50_000];
const ROUNDS = 3;

const figure = (values) => `p50 ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms`;

async function pageBundle() {
  const output = await build({
    root: join(here, "..", "renderer"),
    configFile: false,
    logLevel: "silent",
    // The page's own imports resolve to the renderer's packages, one copy each.
    resolve: { dedupe: ["@codemirror/autocomplete", "@codemirror/state", "@codemirror/view"] },
    build: {
      write: false,
      minify: true,
      lib: { entry: join(here, "support", "completion-page.ts"), formats: ["iife"], name: "CompletionBench" },
    },
  });
  const chunks = (Array.isArray(output) ? output : [output]).flatMap((o) => o.output);
  return chunks.find((c) => c.type === "chunk").code;
}

const code = await pageBundle();
const app = await startSorvel({ home: newHome("sorvel-bench-") });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600_000 });
  await driver.wait(until.elementLocated(By.css('.workbench[data-first-run="checked"]')), 30000);
  await (await driver.wait(until.elementLocated(By.css('button[aria-label="Close getting started"]')), 30000)).click();
  await new Promise((done) => setTimeout(done, 1000));
  // The bundle defines CompletionBench in the page.
  await driver.executeScript(`${code}; window.CompletionBench = CompletionBench;`);
  const floor = await driver.executeAsyncScript("const done = arguments[arguments.length - 1]; window.CompletionBench.frameFloor().then(done);");
  console.log(`a drawn frame with nothing to do (the floor): ${figure(floor)}`);
  for (const size of SIZES) {
    const result = await driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1];" +
        "window.CompletionBench.measureCatalog(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e && e.stack || e) }));",
      size,
      ROUNDS,
    );
    if (result.error) throw new Error(result.error);
    console.log(`${size.toLocaleString("en")} tables × 20 columns, 20,000 routines:`);
    console.log(`  preparation ${result.prepare.toFixed(0)} ms; first request at a table position ${result.firstRequest.toFixed(0)} ms`);
    const all = { source: [], painted: [] };
    for (const [name, samples] of Object.entries(result.scenarios)) {
      const source = samples.map((s) => s.source);
      const painted = samples.map((s) => s.painted);
      all.source.push(...source);
      all.painted.push(...painted);
      console.log(`  ${name} (n=${samples.length}): source ${figure(source)}; to the painted list ${figure(painted)}`);
    }
    console.log(`  every request (n=${all.source.length}): source ${figure(all.source)}; to the painted list ${figure(all.painted)}`);
  }
} finally {
  await app.stop();
}
