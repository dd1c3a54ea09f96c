// The web interface: time from process start to the first painted workbench
// (median of 10 starts, each with a fresh HOME), split at the page's navigation
// start, and the compressed size of what the page loads before its first render.
// The harness starts Sorvel for automation, where the window is created only
// when WebKitWebDriver's session asks for it, so the first part includes the
// session's set-up; the second part is the page's own work.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";
import { buildDir, newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { median } from "./support/stats.mjs";
import { printMachine } from "./support/machine.mjs";

printMachine("before");

const STARTS = 10;
const TICKS_PER_SECOND = 100;

function bootEpochMs() {
  const btime = /^btime (\d+)$/m.exec(readFileSync("/proc/stat", "utf8"))[1];
  return Number(btime) * 1000;
}

// /proc/<pid>/stat field 22: start time in clock ticks after boot.
function processStartEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return bootEpochMs() + (Number(fields[19]) * 1000) / TICKS_PER_SECOND;
}

async function paintedEpochMs(driver) {
  return driver.wait(
    () =>
      driver.executeScript(`
        const mark = performance.getEntriesByName("sorvel-workbench-painted")[0];
        return mark ? [performance.timeOrigin, performance.timeOrigin + mark.startTime] : null;
      `),
    30000,
  );
}

const total = [];
const toNavigation = [];
const toPaint = [];
for (let run = 0; run < STARTS; run += 1) {
  const app = await startSorvel({ home: newHome("sorvel-bench-") });
  try {
    const [navigation, painted] = await paintedEpochMs(app.driver);
    const started = processStartEpochMs(app.pid());
    total.push(painted - started);
    toNavigation.push(navigation - started);
    toPaint.push(painted - navigation);
  } finally {
    await app.stop();
  }
}
const ms = (values) =>
  `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;
console.log(`process start to first painted workbench: ${ms(total)}`);
console.log(`  process start to page navigation (with the automation session): ${ms(toNavigation)}`);
console.log(`  page navigation to first painted workbench: ${ms(toPaint)}`);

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
