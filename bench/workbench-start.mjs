// The web interface: time from process start to the first painted workbench
// (median of 10 starts, each with a fresh HOME), split at the web process's
// exec, the page's navigation start, the bundle's first statement and the first
// render, and the compressed size of what the page loads before its first render.
// The harness starts Sorvel for automation, where the window is created only
// when WebKitWebDriver's session asks for it, so the first parts include the
// session's set-up; the page's own parts are as in a normal start.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { buildDir, newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { isWebProcess, processTree, startEpochMs } from "./support/processes.mjs";
import { median } from "./support/stats.mjs";
import { printMachine } from "./support/machine.mjs";

printMachine("before");

const STARTS = 10;
// The page's marks as wall-clock times: navigation start, the bundle's first statement (its download and parse
// before it), the first committed render and the frame after it.
async function pageMarks(driver) {
  return driver.wait(
    () =>
      driver.executeScript(`
        const at = (name) => performance.getEntriesByName(name)[0]?.startTime;
        const painted = at("sorvel-workbench-painted");
        if (painted === undefined) return null;
        const marks = { navigation: 0, script: at("sorvel-script-start"), mounted: at("sorvel-workbench-mounted"), painted };
        return Object.fromEntries(Object.entries(marks).map(([name, value]) => [name, performance.timeOrigin + value]));
      `),
    30000,
  );
}

const STEPS = [
  ["web", "process start to the web process's exec"],
  ["navigation", "web process's exec to page navigation"],
  ["script", "page navigation to the bundle's first statement (download, parse)"],
  ["mounted", "bundle's first statement to the first render committed"],
  ["painted", "first render to the frame after it (workbench painted)"],
];
const total = [];
const steps = Object.fromEntries(STEPS.map(([key]) => [key, []]));
for (let run = 0; run < STARTS; run += 1) {
  const app = await startSorvel({ home: newHome("sorvel-bench-") });
  try {
    const marks = await pageMarks(app.driver);
    const pid = await app.pid();
    const processes = processTree(pid);
    const started = startEpochMs(processes.find((process) => process.pid === pid).started);
    const web = processes.find(isWebProcess);
    const times = { started, web: web ? startEpochMs(web.started) : started, ...marks };
    total.push(marks.painted - started);
    let before = started;
    for (const [key] of STEPS) {
      steps[key].push(times[key] - before);
      before = times[key];
    }
  } finally {
    await app.stop();
  }
}
const ms = (values) =>
  `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;
console.log(`process start to first painted workbench: ${ms(total)}`);
for (const [key, text] of STEPS) console.log(`  ${text}: ${ms(steps[key])}`);

const dist = join(buildDir, "dist", "renderer");
const page = readFileSync(join(dist, "index.html"), "utf8");
const initial = [...page.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((match) => match[1]);
const sizes = (files) =>
  files.reduce(
    (total, file) => {
      const bytes = readFileSync(join(dist, file));
      total.raw += bytes.length;
      total.gzip += gzipSync(bytes, { level: 9 }).length;
      total.brotli += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
      return total;
    },
    { raw: 0, gzip: 0, brotli: 0 },
  );
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
const show = (label, files) => {
  const size = sizes(files);
  console.log(`${label}: ${kib(size.raw)} raw, ${kib(size.gzip)} gzip, ${kib(size.brotli)} brotli (${files.length} files)`);
};
show("initial JavaScript", initial.filter((file) => file.endsWith(".js")));
show("initial style sheets", initial.filter((file) => file.endsWith(".css")));
const lazy = readdirSync(join(dist, "assets")).filter((file) => file.endsWith(".js") && !initial.includes(`assets/${file}`));
show("lazily loaded chunks", lazy.map((file) => `assets/${file}`));
printMachine("after");
