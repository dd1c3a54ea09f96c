// A normal start of Sorvel (no automation session): from exec to the painted
// workbench with its project loaded, median of 10, on an empty data folder and
// on a 32 MiB workspace. The program runs on a private Xvfb whose frame buffer
// is a file (-fbdir); the bench reads pixels of the window from it: the window
// is mapped, the page has painted, and the sidebar shows (the workbench covers
// its body until the project has loaded, so the sidebar colour appears only then).
//
// `--binary PATH` compares another build's program with the built one: both
// sides alternate over `--rounds N` rounds (6 by default) of 3 warm starts
// each, the side going first changing each round, so that a load that comes
// and goes on the machine falls on both. `--empty-only` leaves out the 32 MiB workspace.
import { spawn } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, desktopEnvironment, sessionBusConfig } from "../renderer/e2e/harness.mjs";
import { storeWorkspace, workspaceOf } from "./support/workspace.mjs";
import { median } from "./support/stats.mjs";
import { loadAverage, printMachine } from "./support/machine.mjs";
import { optionValue, roundOrder, roundsOption } from "./support/options.mjs";

printMachine("before");

const STARTS = 10;
const other = optionValue("--binary");
const ROUNDS = roundsOption(6);
const STARTS_PER_ROUND = 3;
const built = join(buildDir, "bin", "sorvel");
const emptyOnly = process.argv.includes("--empty-only");
const WIDTH = 1600;
const HEIGHT = 1000;

// The window is 1380 x 900, centred: a point inside its sidebar and one in its editor.
const SIDEBAR = [Math.floor((WIDTH - 1380) / 2) + 60, Math.floor((HEIGHT - 900) / 2) + 450];
const EDITOR = [Math.floor(WIDTH / 2), Math.floor((HEIGHT - 900) / 2) + 450];
const CHROME = [0x14, 0x18, 0x1d];
const EDITOR_BACKGROUND = [0x19, 0x1e, 0x24];
const SIDE = [0x1d, 0x23, 0x2a];
// The sidebar under the first-run guide's backdrop (#080d18 at 40 %).
const SIDE_UNDER_BACKDROP = [0x14, 0x1a, 0x23];

function freeDisplay() {
  for (let number = 120; number < 200; number += 1) {
    if (!existsSync(`/tmp/.X11-unix/X${number}`) && !existsSync(`/tmp/.X${number}-lock`)) return number;
  }
  throw new Error("no free display number");
}

const near = (pixel, colour) => pixel.every((value, index) => Math.abs(value - colour[index]) <= 3);

async function withDisplay(run) {
  const fbdir = mkdtempSync(join(tmpdir(), "sorvel-fb-"));
  const number = freeDisplay();
  const server = spawn("Xvfb", [`:${number}`, "-screen", "0", `${WIDTH}x${HEIGHT}x24`, "-fbdir", fbdir, "-nolisten", "tcp"], {
    detached: true,
    stdio: "ignore",
  });
  try {
    const file = join(fbdir, "Xvfb_screen0");
    for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${number}`); i += 1) await new Promise((r) => setTimeout(r, 50));
    return await run(`:${number}`, file);
  } finally {
    try {
      process.kill(-server.pid, "SIGTERM");
    } catch {
      // already gone
    }
    rmSync(fbdir, { recursive: true, force: true });
  }
}

// Reads one pixel (XWD: 32-bit little-endian pixels after the header and colour map).
function pixelReader(file) {
  const fd = openSync(file, "r");
  const header = Buffer.alloc(100);
  readSync(fd, header, 0, 100, 0);
  const field = (index) => header.readUInt32BE(index * 4);
  const offset = field(0) + field(19) * 12;
  const bytesPerLine = field(12);
  const pixel = Buffer.alloc(4);
  return {
    read([x, y]) {
      readSync(fd, pixel, 0, 4, offset + y * bytesPerLine + x * 4);
      return [pixel[2], pixel[1], pixel[0]];
    },
    close: () => closeSync(fd),
  };
}

// One start: the times (ms after exec) of the mapped window, the page's first paint and the loaded workbench.
async function start(screen, file, home, program = built) {
  const pixels = pixelReader(file);
  // The screen is empty again (the previous start's window is gone) before this one begins.
  for (let i = 0; i < 250 && pixels.read(EDITOR).some((value) => value !== 0); i += 1) {
    await new Promise((r) => setTimeout(r, 20));
  }
  const began = performance.now();
  const child = spawn("dbus-run-session", [`--config-file=${sessionBusConfig}`, "--", program], {
    detached: true,
    stdio: "ignore",
    env: desktopEnvironment(screen, home),
  });
  const marks = {};
  try {
    const deadline = began + 30000;
    while (performance.now() < deadline && marks.loaded === undefined) {
      const now = performance.now() - began;
      const editor = pixels.read(EDITOR);
      const side = pixels.read(SIDEBAR);
      if (marks.mapped === undefined && editor.some((value) => value !== 0)) marks.mapped = now;
      if (marks.painted === undefined && (near(editor, CHROME) || near(editor, EDITOR_BACKGROUND))) marks.painted = now;
      if (near(side, SIDE) || near(side, SIDE_UNDER_BACKDROP)) marks.loaded = now;
      await new Promise((r) => setTimeout(r, 2));
    }
  } finally {
    pixels.close();
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      // already gone
    }
    await new Promise((r) => setTimeout(r, 500));
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  if (marks.loaded === undefined) throw new Error("the workbench never showed its project");
  return marks;
}

const summary = (runs, key) => {
  const values = runs.map((run) => run[key]).filter((value) => value !== undefined);
  return `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;
};

const MARKS = [
  ["mapped", "exec to mapped window"],
  ["painted", "exec to the page's first paint"],
  ["loaded", "exec to the painted workbench with its project"],
];

// Warm starts of one program: the data folder starts empty (or with the workspace) each time.
async function starts(screen, file, home, prepare, program, count) {
  const runs = [];
  for (let run = 0; run < count; run += 1) {
    rmSync(join(home, ".local"), { recursive: true, force: true });
    prepare(home);
    runs.push(await start(screen, file, home, program));
  }
  return runs;
}

// Both programs in turns; each side's medians with their spread, and each round's ratio (other / built).
async function alternate(screen, file, home, prepare, name) {
  const sides = [
    { label: `other (${other})`, program: other, runs: [] },
    { label: `built (${built})`, program: built, runs: [] },
  ];
  // The caches (the GL shader cache above all) are filled by one unmeasured start of each.
  for (const side of sides) await starts(screen, file, home, prepare, side.program, 1);
  const ratios = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = roundOrder(sides.length, round).map((i) => sides[i]);
    const medians = new Map();
    for (const side of order) {
      const runs = await starts(screen, file, home, prepare, side.program, STARTS_PER_ROUND);
      side.runs.push(...runs);
      medians.set(side, median(runs.map((run) => run.loaded)));
    }
    ratios.push(medians.get(sides[0]) / medians.get(sides[1]));
    console.log(`  round ${round + 1} (${order[0] === sides[0] ? "other" : "built"} first, load ${loadAverage()}): ` +
      sides.map((side) => `${side === sides[0] ? "other" : "built"} ${medians.get(side).toFixed(0)} ms`).join(", "));
  }
  console.log(`${name}, ${ROUNDS} rounds of ${STARTS_PER_ROUND} warm normal starts a side:`);
  for (const side of sides) {
    console.log(`  ${side.label}`);
    for (const [key, text] of MARKS) console.log(`    ${text}: ${summary(side.runs, key)}`);
  }
  const sorted = [...ratios].sort((a, b) => a - b);
  console.log(`  rounds' ratios other / built (workbench with its project): ${sorted[0].toFixed(2)}–${sorted.at(-1).toFixed(2)}, median ${median(ratios).toFixed(2)}`);
}

await withDisplay(async (screen, file) => {
  const big = workspaceOf(32 * 1024 * 1024 - 4096);
  for (const [name, prepare] of [
    ["empty data folder", () => undefined],
    [`${(big.length / 1048576).toFixed(1)} MiB workspace`, (home) => storeWorkspace(home, big)],
  ].slice(0, emptyOnly ? 1 : 2)) {
    // Warm starts: the caches (the GL shader cache above all) stay from a first,
    // unmeasured start; the data folder starts empty (or with the workspace) each time.
    const home = mkdtempSync(join(tmpdir(), "sorvel-bench-"));
    try {
      if (other) {
        await alternate(screen, file, home, prepare, name);
        continue;
      }
      const [cold] = await starts(screen, file, home, prepare, built, 1);
      console.log(`  cold start (fresh caches): painted workbench after ${cold.loaded.toFixed(0)} ms`);
      const runs = await starts(screen, file, home, prepare, built, STARTS);
      console.log(`${name}, ${STARTS} warm normal starts:`);
      for (const [key, text] of MARKS) console.log(`  ${text}: ${summary(runs, key)}`);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  }
});
printMachine("after");
