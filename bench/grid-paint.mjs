// The result grid in the real window: the time from Ctrl+Enter on SELECT * FROM big (1,000,000 rows) to the
// frame that paints its first rows, next to the server's own time for the same transaction, count and page
// statements run by psql with \timing on the same cluster; then the frame times of a 5,000 rows × 50 columns
// page while it is scrolled down and across. A throw-away cluster and Secret Service are started and stopped here.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { By, connectFixture, fixtureClient, Key, press, setField, typeSql, waitFor } from "../renderer/e2e/console.mjs";
import { buildDir, newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { screenEvents, screenFigures, screenFrameIntervals, screenPoint, screenToolBuilt } from "./support/screen.mjs";

const ROWS = 1_000_000;
// GRID_PAINT_ONLY=run measures only the Ctrl+Enter part; GRID_PAINT_RUNS sets its number of runs.
const RUNS = Number(process.env.GRID_PAINT_RUNS ?? 5);
const RUN_ONLY = process.env.GRID_PAINT_ONLY === "run";
const WIDE_ROWS = 5000;
const WIDE_COLUMNS = 50;
const root = join(buildDir, "..");
const services = process.env.SORVEL_TEST_SERVICES ?? join(buildDir, "bench-services");

function service(name, action, dir) {
  execFileSync(join(root, "scripts", "test-services", name), [action, dir], { stdio: ["ignore", "ignore", "inherit"] });
}
const readEnv = (file) =>
  Object.fromEntries(
    readFileSync(file, "utf8")
      .split("\n")
      .filter((line) => line.includes("="))
      .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
  );
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values) => `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)} ms`;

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

/** Ctrl+Enter to the first animation frame after the new grid's rows are in the page. */
async function timeToPaint(driver, sql) {
  await typeSql(driver, sql);
  await driver.executeScript(`
    const old = document.querySelector(".grid-table");
    window.__paint = new Promise((done) => {
      const started = (event) => {
        if (!(event.ctrlKey && event.key === "Enter")) return;
        window.removeEventListener("keydown", started, { capture: true });
        const start = performance.now();
        const check = () => {
          const table = document.querySelector(".grid-table");
          if (table && table !== old && table.querySelector("tr.grid-row")) requestAnimationFrame((at) => done(at - start));
          else setTimeout(check, 0);
        };
        check();
      };
      window.addEventListener("keydown", started, { capture: true });
    });
  `);
  await press(driver, [Key.CONTROL], Key.ENTER);
  return driver.executeAsyncScript("const done = arguments[arguments.length - 1]; window.__paint.then(done);");
}

/** Frame intervals while the grid's viewport is scrolled to the bottom and the right in steps, one per frame. */
function scrollFrames(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const viewport = document.querySelector(".grid-viewport");
    const steps = 120;
    const frames = [];
    let last = null;
    let step = 0;
    const frame = (at) => {
      if (last !== null) frames.push(at - last);
      last = at;
      if (step > steps) return done(frames);
      viewport.scrollTop = (viewport.scrollHeight - viewport.clientHeight) * (step / steps);
      viewport.scrollLeft = (viewport.scrollWidth - viewport.clientWidth) * ((step % 40) / 40);
      step += 1;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  `);
}

/** Wheel steps over the grid sent as X input, timed to the screen's damage, with the intervals between frames drawn. */
async function wheelToScreen(driver) {
  if (!screenToolBuilt()) return console.log("to screen: build the benchmarks target for bench/support/screen_damage.c");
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
}

const clusterDir = mkdtempSync(join(services, "sorvel-bench-grid-paint-"));
const secretsDir = mkdtempSync(join(services, "grid-paint-secrets-"));
let app;
try {
  service("postgres", "start", clusterDir);
  service("secret-service", "start", secretsDir);
  const server = readEnv(join(clusterDir, "postgres.env"));
  const secrets = readEnv(join(secretsDir, "secret-service.env"));
  const client = fixtureClient(server);
  await client.connect();
  await client.query("DROP TABLE IF EXISTS big");
  await client.query(`CREATE TABLE big AS SELECT g AS id, md5(g::text) AS label, (g * 1.5)::numeric AS amount,
                        timestamptz '2024-01-01' + g * interval '1 second' AS at FROM generate_series(1, ${ROWS}) g`);
  await client.query("ALTER TABLE big ADD PRIMARY KEY (id)");
  await client.query("VACUUM ANALYZE big");

  app = await startSorvel({ home: newHome("sorvel-bench-grid-"), env: { DBUS_SESSION_BUS_ADDRESS: secrets.DBUS_SESSION_BUS_ADDRESS } });
  const driver = app.driver;
  await connectFixture(driver, client, server);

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
  console.log(`Ctrl+Enter to first rows painted, SELECT * FROM big: median ${median(ours).toFixed(0)} ms (${range(ours)})`);
  console.log(`psql \\timing, BEGIN + count + first page + COMMIT: median ${median(theirs).toFixed(0)} ms (${range(theirs)}), of which count(*) ${range(counts)}`);
  console.log(`painted minus the server's floor: median ${(median(ours) - median(theirs)).toFixed(0)} ms (target: 50 ms or less)`);
  if (RUN_ONLY) {
    await client.end();
    await stopAll();
    process.exit(0);
  }

  const columns = Array.from({ length: WIDE_COLUMNS }, (_, i) => `g + ${i} AS c${i + 1}`).join(", ");
  await typeSql(driver, `SELECT ${columns} FROM generate_series(1, ${WIDE_ROWS}) g`);
  await press(driver, [Key.CONTROL], Key.ENTER);
  await waitFor("the wide result", async () => (await driver.findElements(By.css(".grid-table tr.grid-row"))).length > 0);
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
  const frames = [];
  for (let i = 0; i < 3; i += 1) frames.push(...(await scrollFrames(driver)));
  const sorted = [...frames].sort((a, b) => a - b);
  console.log(
    `scrolling 5,000 rows × 50 columns: ${frames.length} frames, median ${median(frames).toFixed(1)} ms, ` +
      `95th percentile ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, longest ${sorted[sorted.length - 1].toFixed(1)} ms (target: none over 50 ms)`,
  );
  await wheelToScreen(driver);
  await client.end();
} catch (error) {
  await app?.screenshot("grid-paint-failed");
  throw error;
} finally {
  await stopAll();
}

async function stopAll() {
  await app?.stop();
  service("secret-service", "stop", secretsDir);
  service("postgres", "stop", clusterDir);
}
