// The result grid in the real window: the time from Ctrl+Enter on SELECT * FROM big (1,000,000 rows) to the
// frame that paints its first rows, next to the server's own time for the same transaction, count and page
// statements run by psql with \timing on the same cluster (the floor); then the frame times of a 5,000 rows × 50
// columns page while it is scrolled down and across, and the screen's frames while X wheel steps scroll it (judged
// against the page's idle frame). A throw-away cluster and Secret Service are started and stopped here.
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { By, connectFixture, fixtureClient, Key, press, setField, typeSql, waitFor } from "../renderer/e2e/console.mjs";
import { buildDir, display, newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { judge } from "./support/judge.mjs";
import { loadAverage, printMachine } from "./support/machine.mjs";
import { optionValues, roundOrder, roundsOption } from "./support/options.mjs";
import { screenEvents, screenFigures, screenFrameIntervals, screenPoint, screenToolBuilt } from "./support/screen.mjs";
import { startServices } from "./support/services.mjs";
import { median, rangeText } from "./support/stats.mjs";

// `node bench/grid-paint.mjs --scroll-only [--binary PATH]... [--rounds N]` runs only the 5,000 × 50 render and
// scroll, once per binary given (the built one when none is), alternating them N times (3 by default) so that two
// builds compare in one run. Without --scroll-only and with two or more --binary, the first-rows part alternates
// the binaries instead, a fresh window each per round (each side going first in every other round), on one cluster.
const scrollOnly = process.argv.includes("--scroll-only");
const binaries = optionValues("--binary");
const ROUNDS = roundsOption(3);
const ROWS = 1_000_000;
// GRID_PAINT_ONLY=run measures only the Ctrl+Enter part; GRID_PAINT_RUNS sets its number of runs.
const RUNS = Number(process.env.GRID_PAINT_RUNS ?? 5);
const RUN_ONLY = process.env.GRID_PAINT_ONLY === "run";
const WIDE_ROWS = 5000;
const WIDE_COLUMNS = 50;
// First rows painted within 30 ms of psql's time for the same statements, medians.
const FIRST_ROWS_GOAL = { on: "difference", most: 30 };
// No screen frame while wheeling over two display frames (33 ms).
const SCROLL_GOAL = { on: "figure", most: 33 };

/** psql's own \timing of the count and first-page statements in one transaction, in ms. */
function psqlTiming(server) {
  const script = [
    "\\timing on",
    "BEGIN;",
    "SELECT pg_catalog.count(*) FROM (SELECT * FROM big) AS s;",
    "SELECT * FROM (SELECT * FROM big) AS s ORDER BY id LIMIT 501 OFFSET 0;",
    "COMMIT;",
  ].join("\n");
  const output = execFileSync(
    join(server.SORVEL_TEST_PG_BIN, "psql"),
    ["-X", "-q", "-h", server.SORVEL_TEST_PG_HOST, "-p", server.SORVEL_TEST_PG_PORT, "-U", server.SORVEL_TEST_PG_USER, "-d", server.SORVEL_TEST_PG_DATABASE, "-o", "/dev/null"],
    { input: script, env: { ...process.env, PGPASSWORD: server.SORVEL_TEST_PG_PASSWORD }, encoding: "utf8" },
  );
  const times = [...output.matchAll(/Time: ([\d.]+) ms/g)].map((m) => Number(m[1]));
  return { total: times.reduce((a, b) => a + b, 0), count: times[1] };
}

/** Ctrl+Enter to the first animation frame after the new grid's rows are in the page: the rows are seen when the
 *  page changes (a check on a timer could run only after the frame that paints them, and count the next one). */
async function timeToPaint(driver, sql) {
  await typeSql(driver, sql);
  await driver.executeScript(`
    const old = document.querySelector(".grid-table");
    window.__paint = new Promise((done) => {
      const started = (event) => {
        if (!(event.ctrlKey && event.key === "Enter")) return;
        window.removeEventListener("keydown", started, { capture: true });
        const start = performance.now();
        const shown = () => {
          const table = document.querySelector(".grid-table");
          return Boolean(table && table !== old && table.querySelector("tr.grid-row"));
        };
        const painted = () => requestAnimationFrame((at) => done(at - start));
        if (shown()) return painted();
        const observer = new MutationObserver(() => {
          if (!shown()) return;
          observer.disconnect();
          painted();
        });
        observer.observe(document.body, { childList: true, subtree: true });
      };
      window.addEventListener("keydown", started, { capture: true });
    });
  `);
  await press(driver, [Key.CONTROL], Key.ENTER);
  return driver.executeAsyncScript("const done = arguments[arguments.length - 1]; window.__paint.then(done);");
}

/** Frame intervals while the grid's viewport is scrolled to the bottom and the right in steps, one per frame;
 *  with `detail`, also the nodes added and removed per frame and the time from a frame's start to the page's last
 *  change before the next frame (the script part of the frame). */
function scrollFrames(driver, detail = false, up = false) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const detail = arguments[0];
    const up = arguments[1];
    const viewport = document.querySelector(".grid-viewport");
    // Upwards: one band of four rows per frame from the middle, as a wheel or arrow keys bring rows in above.
    const band = 4 * document.querySelector(".grid-table tr.grid-row").getBoundingClientRect().height;
    const from = Math.floor(viewport.scrollHeight / 2);
    const steps = 120;
    const frames = [];
    const nodes = [];
    const scripts = [];
    let last = null;
    let step = 0;
    let changed = 0;
    let lastChange = null;
    const observer = new MutationObserver((records) => {
      lastChange = performance.now();
      for (const record of records) changed += record.addedNodes.length + record.removedNodes.length;
    });
    if (detail) observer.observe(viewport, { childList: true, subtree: true });
    const frame = (at) => {
      if (last !== null) {
        frames.push(at - last);
        nodes.push(changed);
        scripts.push(lastChange === null ? 0 : lastChange - last);
      }
      changed = 0;
      lastChange = null;
      last = at;
      if (step > steps) {
        observer.disconnect();
        return done(detail ? { frames, nodes, scripts } : frames);
      }
      if (up) viewport.scrollTop = from - step * band;
      else {
        viewport.scrollTop = (viewport.scrollHeight - viewport.clientHeight) * (step / steps);
        viewport.scrollLeft = (viewport.scrollWidth - viewport.clientWidth) * ((step % 40) / 40);
      }
      step += 1;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  `, detail, up);
}

/**
 * Runs `work` while bench/support/screen_damage.c watches the display, and answers its result with the intervals
 * between the frames that reached the screen (damage bursts). The page is still before and after, so every burst
 * belongs to the work. Without the tool built, `screen` is null.
 */
async function withScreenFrames(work) {
  if (!screenToolBuilt()) return { result: await work(), screen: null };
  const tool = spawn(join(buildDir, "bench", "screen-damage"), ["idle", "600", "100"], {
    env: { ...process.env, DISPLAY: display(), FRAMES: "1" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let output = "";
  tool.stdout.on("data", (chunk) => (output += chunk));
  const ended = new Promise((resolve) => tool.on("exit", resolve));
  await new Promise((done) => setTimeout(done, 800)); // the tool's own start and settling time
  const result = await work();
  await new Promise((done) => setTimeout(done, 300)); // its last frames, reported after each 100 ms
  tool.kill("SIGTERM");
  await ended;
  const frames = output.split("\n").filter((line) => line.startsWith("frame ")).map((line) => Number(line.split(" ")[2]));
  return { result, screen: frames.slice(1).map((at, i) => at - frames[i]) };
}

/** Wheel steps over the grid sent as X input, timed to the screen's damage, with the intervals between frames drawn;
 *  the longest interval is judged against the page's idle frame (`idleFrame`, ms). */
async function wheelToScreen(driver, idleFrame) {
  if (!screenToolBuilt()) throw new Error("the scroll is judged on the screen: build the benchmarks target for bench/support/screen_damage.c");
  const centre = await driver.executeScript(`
    const viewport = document.querySelector(".grid-viewport");
    viewport.scrollTop = 0;
    viewport.scrollLeft = 0;
    const rect = viewport.getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
  `);
  await new Promise((done) => setTimeout(done, 500));
  const at = await screenPoint(driver, centre.x, centre.y);
  const spaced = screenEvents("wheel", 40, 150, { at });
  console.log(`wheel step to screen, 5,000 rows × 50 columns, a step every 150 ms: ${screenFigures(spaced)}`);
  const fast = screenEvents("wheel", 120, 16, { at, frames: true });
  const intervals = screenFrameIntervals(fast);
  const sorted = [...intervals].sort((a, b) => a - b);
  if (sorted.length)
    console.log(
      `wheel steps every 16 ms, screen frames: ${fast.bursts.length} frames, interval median ${median(intervals).toFixed(1)} ms, ` +
        `95th percentile ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, longest ${sorted[sorted.length - 1].toFixed(1)} ms`,
    );
  judge("scrolling 5,000 × 50 by wheel, longest screen frame against the idle frame", {
    figure: sorted.length ? sorted[sorted.length - 1] : Number.NaN,
    floor: idleFrame,
    goal: SCROLL_GOAL,
  });
}

/** The 5,000 rows × 50 columns page: its render, then its scroll frames; returns the figures. */
async function wideGrid(driver, detail = false) {
  const columns = Array.from({ length: WIDE_COLUMNS }, (_, i) => `g + ${i} AS c${i + 1}`).join(", ");
  await typeSql(driver, `SELECT ${columns} FROM generate_series(1, ${WIDE_ROWS}) g`);
  await press(driver, [Key.CONTROL], Key.ENTER);
  // The wide result's own grid, not the previous result's rows that stay until it comes.
  const wide = `.grid-table[aria-colcount="${WIDE_COLUMNS + 1}"] tr.grid-row`;
  await waitFor("the wide result", async () => (await driver.findElements(By.css(wide))).length > 0);
  const select = await driver.findElement(By.css('select[aria-label="Result page size"], select[aria-label="Loaded result page size"]'));
  await select.findElement(By.xpath(".//option[@value='custom']")).click();
  await setField(driver, "Rows per page", String(WIDE_ROWS));
  // The render: from the Enter that applies the page size to the frame that paints the 5,000-row page.
  await driver.executeScript(`
    window.__render = new Promise((done) => {
      const started = (event) => {
        if (event.key !== "Enter") return;
        window.removeEventListener("keydown", started, { capture: true });
        const start = performance.now();
        const check = () => {
          if (document.querySelector(".grid-table")?.getAttribute("aria-rowcount") === "${WIDE_ROWS + 1}") requestAnimationFrame((at) => done(at - start));
          else requestAnimationFrame(check);
        };
        check();
      };
      window.addEventListener("keydown", started, { capture: true });
    });
  `);
  await press(driver, [], Key.ENTER);
  const rendered = await driver.executeAsyncScript("const done = arguments[arguments.length - 1]; window.__render.then(done);");
  console.log(`render of the 5,000 rows × 50 columns page, Enter to painted: ${rendered.toFixed(0)} ms`);
  // The floor: frame intervals of the same window while nothing scrolls.
  const idle = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const frames = [];
    let last = null;
    const frame = (at) => {
      if (last !== null) frames.push(at - last);
      last = at;
      if (frames.length >= 60) done(frames);
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  `);
  console.log(`idle frames (the floor): median ${median(idle).toFixed(1)} ms`);
  const frames = [];
  const nodes = [];
  const scripts = [];
  const screen = [];
  for (let i = 0; i < 3; i += 1) {
    const watched = detail ? await withScreenFrames(() => scrollFrames(driver, detail)) : { result: await scrollFrames(driver, detail), screen: null };
    const run = watched.result;
    if (watched.screen) screen.push(...watched.screen);
    frames.push(...(detail ? run.frames : run));
    if (detail) {
      nodes.push(...run.nodes);
      scripts.push(...run.scripts);
    }
  }
  const sorted = [...frames].sort((a, b) => a - b);
  console.log(
    `scrolling 5,000 rows × 50 columns: ${frames.length} frames, median ${median(frames).toFixed(1)} ms, ` +
      `95th percentile ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, longest ${sorted[sorted.length - 1].toFixed(1)} ms (scripted scrollTop)`,
  );
  if (!detail) await wheelToScreen(driver, median(idle));
  if (screen.length > 0) console.log(`  frames on the screen: ${screenSummary(screen)}`);
  let upward = null;
  if (detail) {
    await driver.executeScript('document.querySelector(".grid-viewport").scrollLeft = 0');
    upward = await scrollFrames(driver, true, true);
    const sortedUp = [...upward.frames].sort((a, b) => a - b);
    console.log(
      `  scrolling up a band per frame: median ${median(upward.frames).toFixed(1)} ms, 95th percentile ${sortedUp[Math.floor(sortedUp.length * 0.95)].toFixed(1)} ms, ` +
        `nodes added and removed median ${median(upward.nodes)}, script median ${median(upward.scripts).toFixed(1)} ms`,
    );
  }
  if (detail) {
    const sortedScripts = [...scripts].sort((a, b) => a - b);
    console.log(
      `  per frame: nodes added and removed median ${median(nodes)}, script to the last change median ${median(scripts).toFixed(1)} ms, ` +
        `95th percentile ${sortedScripts[Math.floor(sortedScripts.length * 0.95)].toFixed(1)} ms`,
    );
  }
  return { rendered, frames, nodes, scripts, idle, screen, upward };
}

/** "N frames, interval median …, p95 …, longest …, K over 50 ms" of screen frame intervals. */
function screenSummary(intervals) {
  const sorted = [...intervals].sort((a, b) => a - b);
  return (
    `${intervals.length + 1} frames, interval median ${median(intervals).toFixed(1)} ms, 95th percentile ` +
    `${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, longest ${sorted[sorted.length - 1].toFixed(1)} ms, ` +
    `${intervals.filter((interval) => interval > 50).length} over 50 ms`
  );
}

/** Runs `work` in a window of its own started from `binary` (the built program when undefined) on a new home; a
 *  failure keeps a screenshot of that window, and the window is stopped either way. */
async function inFreshWindow(binary, secrets, work) {
  app = await startSorvel({ home: newHome("sorvel-bench-grid-"), binary, env: { DBUS_SESSION_BUS_ADDRESS: secrets.DBUS_SESSION_BUS_ADDRESS } });
  try {
    await work(app.driver);
  } catch (error) {
    await app.screenshot("grid-paint-failed");
    throw error;
  } finally {
    await app.stop();
    app = undefined;
  }
}

/** The wide page's render and scroll in a fresh window per binary, the binaries alternated for ROUNDS rounds. */
async function scrollRounds(server, secrets) {
  const runs = binaries.length > 0 ? binaries : [undefined];
  const figures = runs.map(() => ({ rendered: [], frames: [], nodes: [], scripts: [], idle: [], screen: [], up: { frames: [], nodes: [], scripts: [] } }));
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const i of roundOrder(runs.length, round)) {
      const binary = runs[i];
      console.log(`-- round ${round + 1}, ${binary ?? "the built sorvel"} (load average ${loadAverage()})`);
      await inFreshWindow(binary, secrets, async (driver) => {
        const client = fixtureClient(server);
        await client.connect();
        await connectFixture(driver, client, server);
        const run = await wideGrid(driver, true);
        await client.end();
        figures[i].rendered.push(run.rendered);
        figures[i].frames.push(...run.frames);
        figures[i].nodes.push(...run.nodes);
        figures[i].scripts.push(...run.scripts);
        figures[i].idle.push(...run.idle);
        figures[i].screen.push(...run.screen);
        for (const key of ["frames", "nodes", "scripts"]) figures[i].up[key].push(...run.upward[key]);
      });
    }
  }
  console.log(`== all rounds (load average ${loadAverage()})`);
  for (const [i, binary] of runs.entries()) {
    const f = figures[i];
    const sorted = [...f.frames].sort((a, b) => a - b);
    const over = f.frames.filter((frame) => frame > 50).length;
    console.log(
      `${binary ?? "the built sorvel"}: render ${f.rendered.map((ms) => ms.toFixed(0)).join(", ")} ms; ${f.frames.length} frames, median ` +
        `${median(f.frames).toFixed(1)} ms, 95th percentile ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, longest ` +
        `${sorted[sorted.length - 1].toFixed(1)} ms, ${over} over 50 ms (idle floor median ${median(f.idle).toFixed(1)} ms); nodes per frame median ${median(f.nodes)}, script median ${median(f.scripts).toFixed(1)} ms`,
    );
    if (f.screen.length > 0) console.log(`  on the screen: ${screenSummary(f.screen)}`);
    const up = [...f.up.frames].sort((a, b) => a - b);
    console.log(
      `  up a band per frame: ${up.length} frames, median ${median(up).toFixed(1)} ms, 95th percentile ${up[Math.floor(up.length * 0.95)].toFixed(1)} ms, ` +
        `longest ${up[up.length - 1].toFixed(1)} ms; nodes median ${median(f.up.nodes)}, script median ${median(f.up.scripts).toFixed(1)} ms`,
    );
  }
}

printMachine("before");
const { server, secrets, stop } = startServices("grid-paint");
let app;
try {
  const client = fixtureClient(server);
  await client.connect();
  // Both parts end through the `finally` below, which stops the cluster and the Secret Service.
  if (scrollOnly) await scrollRounds(server, secrets);
  else await firstRows(server, secrets, client);
  await client.end();
} catch (error) {
  await app?.screenshot("grid-paint-failed");
  throw error;
} finally {
  await app?.stop();
  stop();
  printMachine("after");
}

/** The warm-up run and RUNS timed runs in one window, each beside psql's floor. */
async function paintRuns(driver, server) {
  const ours = [];
  const theirs = [];
  const counts = [];
  await timeToPaint(driver, "SELECT * FROM big"); // warms the bundle's grid chunk and the server's cache
  for (let i = 0; i < RUNS; i += 1) {
    ours.push(await timeToPaint(driver, i % 2 ? "SELECT * FROM big" : "SELECT  * FROM big"));
    const timing = psqlTiming(server);
    theirs.push(timing.total);
    counts.push(timing.count);
  }
  return { ours, theirs, counts };
}

function printPaint(label, { ours, theirs, counts }) {
  console.log(`${label}Ctrl+Enter to first rows painted, SELECT * FROM big: median ${median(ours).toFixed(0)} ms (${rangeText(ours)})`);
  console.log(`${label}psql \\timing, BEGIN + count + first page + COMMIT: median ${median(theirs).toFixed(0)} ms (${rangeText(theirs)}), of which count(*) ${rangeText(counts)}`);
  judge(`${label}first rows painted, SELECT * FROM big, against psql`, { figure: median(ours), floor: median(theirs), goal: FIRST_ROWS_GOAL });
}

/** Each binary's first rows in a fresh window per round, the binaries alternated: per round and over all rounds,
 *  the median of painted minus the floor of the same round. */
async function paintRounds(server, secrets, client) {
  const figures = binaries.map(() => ({ ours: [], theirs: [], counts: [], over: [] }));
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const i of roundOrder(binaries.length, round)) {
      const binary = binaries[i];
      const load = loadAverage();
      await inFreshWindow(binary, secrets, async (driver) => {
        await connectFixture(driver, client, server);
        const run = await paintRuns(driver, server);
        const over = median(run.ours) - median(run.theirs);
        console.log(`-- round ${round + 1}, ${binary} (load average ${load}): painted median ${median(run.ours).toFixed(0)} ms, floor ${median(run.theirs).toFixed(0)} ms, over the floor ${over.toFixed(0)} ms`);
        for (const key of ["ours", "theirs", "counts"]) figures[i][key].push(...run[key]);
        figures[i].over.push(over);
      });
    }
  }
  console.log(`== all rounds (load average ${loadAverage()})`);
  for (const [i, binary] of binaries.entries()) {
    printPaint(`${binary}: `, figures[i]);
    const over = figures[i].over;
    console.log(`${binary}: over the floor per round ${over.map((ms) => ms.toFixed(0)).join(", ")} ms; median ${median(over).toFixed(0)} ms (${rangeText(over)})`);
  }
}

/** Ctrl+Enter on SELECT * FROM big against psql's floor, then the wide page in the same window. */
async function firstRows(server, secrets, client) {
  await client.query("DROP TABLE IF EXISTS big");
  await client.query(`CREATE TABLE big AS SELECT g AS id, md5(g::text) AS label, (g * 1.5)::numeric AS amount,
                        timestamptz '2024-01-01' + g * interval '1 second' AS at FROM generate_series(1, ${ROWS}) g`);
  await client.query("ALTER TABLE big ADD PRIMARY KEY (id)");
  await client.query("VACUUM ANALYZE big");
  if (binaries.length > 1) return paintRounds(server, secrets, client);

  app = await startSorvel({ home: newHome("sorvel-bench-grid-"), binary: binaries[0], env: { DBUS_SESSION_BUS_ADDRESS: secrets.DBUS_SESSION_BUS_ADDRESS } });
  const driver = app.driver;
  await connectFixture(driver, client, server);
  printPaint("", await paintRuns(driver, server));
  if (!RUN_ONLY) await wideGrid(driver);
}
