// A normal start of Sorvel (no automation session): from exec to the painted
// workbench with its project loaded, on an empty data folder and on a 32 MiB
// workspace, beside the start's floor: build/bench/start-floor, a bare GTK +
// WebKitGTK window with a one-line page (bench/support/start_floor.c). The
// program runs on a private Xvfb whose frame buffer is a file (-fbdir); the
// bench reads pixels of the window from it: the window is mapped, the page has
// painted, and the project shows. On an empty data folder that is the sidebar
// (the workbench covers its body until the project has loaded); with the stored
// workspace it is the sidebar at the project's own width (460 px, wider than a
// new window's), so a workbench showing anything but that project does not count.
// The web process's start (its exec, from /proc) splits the time before the page.
//
// Sides alternate over `--rounds N` rounds (6 by default) of 3 warm starts each,
// each side taking each place in turn, so that a load that comes and goes
// on the machine falls on all: the floor, the built program and, with
// `--binary PATH`, another build's program. `--empty-only` leaves out the 32 MiB workspace, `--workspace-only` the
// empty data folder.
import { spawn } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, desktopEnvironment, sessionBusConfig } from "../renderer/e2e/harness.mjs";
import { PROJECT_SIDEBAR_WIDTH, storeWorkspace, workspaceOf } from "./support/workspace.mjs";
import { isWebProcess, processTree, startedAfterMs } from "./support/processes.mjs";
import { median } from "./support/stats.mjs";
import { loadAverage, printMachine } from "./support/machine.mjs";
import { optionValue, roundOrder, roundsOption } from "./support/options.mjs";

printMachine("before");

const other = optionValue("--binary");
const ROUNDS = roundsOption(6);
const STARTS_PER_ROUND = 3;
const built = join(buildDir, "bin", "sorvel");
const floor = join(buildDir, "bench", "start-floor");
const emptyOnly = process.argv.includes("--empty-only");
const workspaceOnly = process.argv.includes("--workspace-only");
const WIDTH = 1600;
const HEIGHT = 1000;
// The goals: the painted workbench at most this much after the floor, and under 1 s on an empty data folder.
const EMPTY_OVER_FLOOR_MS = 300;
const EMPTY_ABSOLUTE_MS = 1000;
const WORKSPACE_OVER_FLOOR_MS = 500;

// The window is 1380 x 900, centred: a point inside its sidebar, one in its editor, and one inside the sidebar only
// at the stored project's width.
const LEFT = Math.floor((WIDTH - 1380) / 2);
const MIDDLE = Math.floor((HEIGHT - 900) / 2) + 450;
const SIDEBAR = [LEFT + 60, MIDDLE];
const PROJECT_SIDEBAR = [LEFT + PROJECT_SIDEBAR_WIDTH - 40, MIDDLE];
const EDITOR = [Math.floor(WIDTH / 2), MIDDLE];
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

// When the web process of the tree under `root` began, in ms after the root's exec: both starts in ticks of the
// same boot clock (to 10 ms), so that no wall-clock conversion comes between them.
function webProcessStart(root) {
  const tree = processTree(root);
  const web = tree.find(isWebProcess);
  const first = tree.find((process) => process.pid === root);
  return web === undefined || first === undefined ? undefined : startedAfterMs(web, first);
}

// One start: the times (ms after exec) of the mapped window, the web process's exec, the page's first paint and the
// shown project (`shown`: the point and colours that say so).
async function start(screen, file, home, program, shown) {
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
      const project = pixels.read(shown.at);
      if (marks.mapped === undefined && editor.some((value) => value !== 0)) marks.mapped = now;
      if (marks.painted === undefined && (near(editor, CHROME) || near(editor, EDITOR_BACKGROUND))) marks.painted = now;
      if (shown.colours.some((colour) => near(project, colour))) marks.loaded = now;
      await new Promise((r) => setTimeout(r, 2));
    }
    // The root (dbus-run-session) is exec'd as the spawn returns, at `began`.
    const web = webProcessStart(child.pid);
    if (web !== undefined) marks.web = web;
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
  if (marks.loaded === undefined) throw new Error(`${program} never showed its page`);
  return marks;
}

const summary = (values) =>
  values.length === 0
    ? "none"
    : `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;

const MARKS = [
  ["mapped", "exec to mapped window"],
  ["web", "exec to the web process's exec"],
  ["painted", "exec to the page's first paint"],
  ["loaded", "exec to the painted page with its content (Sorvel: the workbench with its project)"],
];

// Warm starts of one program: the data folder starts empty (or with the workspace) each time.
async function starts(screen, file, home, prepare, side, count) {
  const runs = [];
  for (let run = 0; run < count; run += 1) {
    rmSync(join(home, ".local"), { recursive: true, force: true });
    prepare(home);
    runs.push(await start(screen, file, home, side.program, side.shown));
  }
  return runs;
}

// The sides in turns; each side's medians with their spread, and each program's difference to the floor.
async function alternate(screen, file, home, prepare, name, sides, goal) {
  // The caches (the GL shader cache above all) are filled by one unmeasured start of each.
  for (const side of sides) await starts(screen, file, home, prepare, side, 1);
  const differences = new Map(sides.slice(1).map((side) => [side, []]));
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = roundOrder(sides.length, round).map((i) => sides[i]);
    const medians = new Map();
    for (const side of order) {
      const runs = await starts(screen, file, home, prepare, side, STARTS_PER_ROUND);
      side.runs.push(...runs);
      medians.set(side, median(runs.map((run) => run.loaded)));
    }
    for (const [side, list] of differences) list.push(medians.get(side) - medians.get(sides[0]));
    console.log(`  round ${round + 1} (${order.map((side) => side.name).join(" first, then ")}, load ${loadAverage()}): ` +
      sides.map((side) => `${side.name} ${medians.get(side).toFixed(0)} ms`).join(", "));
  }
  console.log(`${name}, ${ROUNDS} rounds of ${STARTS_PER_ROUND} warm normal starts a side:`);
  for (const side of sides) {
    console.log(`  ${side.label}`);
    for (const [key, text] of MARKS) {
      const values = side.runs.map((run) => run[key]).filter((value) => value !== undefined);
      if (values.length) console.log(`    ${text}: ${summary(values)}`);
    }
  }
  const floorMedian = median(sides[0].runs.map((run) => run.loaded));
  for (const [side, list] of differences) {
    const figure = median(side.runs.map((run) => run.loaded));
    const over = figure - floorMedian;
    const met = over <= goal.overFloor && (goal.absolute === undefined || figure < goal.absolute);
    console.log(
      `  ${side.name}: ${figure.toFixed(0)} ms, floor ${floorMedian.toFixed(0)} ms, difference ${over.toFixed(0)} ms ` +
        `(rounds ${Math.min(...list).toFixed(0)}–${Math.max(...list).toFixed(0)}); goal ≤ floor + ${goal.overFloor} ms` +
        `${goal.absolute === undefined ? "" : ` and < ${goal.absolute} ms`}: ${met ? "met" : "missed"}`,
    );
  }
}

if (!existsSync(floor)) {
  console.error(`${floor} is missing: build the start-floor target.`);
  process.exit(2);
}

await withDisplay(async (screen, file) => {
  const big = workspaceOf(32 * 1024 * 1024 - 4096);
  const cases = [
    { name: "empty data folder", prepare: () => undefined, at: SIDEBAR, goal: { overFloor: EMPTY_OVER_FLOOR_MS, absolute: EMPTY_ABSOLUTE_MS } },
    {
      name: `${(big.length / 1048576).toFixed(1)} MiB workspace`,
      prepare: (home) => storeWorkspace(home, big),
      at: PROJECT_SIDEBAR,
      goal: { overFloor: WORKSPACE_OVER_FLOOR_MS },
    },
  ].slice(workspaceOnly ? 1 : 0, emptyOnly ? 1 : 2);
  for (const { name, prepare, at, goal } of cases) {
    const home = mkdtempSync(join(tmpdir(), "sorvel-bench-"));
    const shown = { at, colours: [SIDE, SIDE_UNDER_BACKDROP] };
    const sides = [
      { name: "floor", label: `floor (${floor})`, program: floor, shown: { at, colours: [SIDE] }, runs: [] },
      { name: "built", label: `built (${built})`, program: built, shown, runs: [] },
      ...(other ? [{ name: "other", label: `other (${other})`, program: other, shown, runs: [] }] : []),
    ];
    try {
      await alternate(screen, file, home, prepare, name, sides, goal);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  }
});
printMachine("after");
