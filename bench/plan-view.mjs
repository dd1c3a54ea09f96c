// The query plan view in the real window: a plan of 2,000 operations (read from a one-row, one-column result named
// "QUERY PLAN", as EXPLAIN (FORMAT JSON) answers) from Ctrl+Enter to the frame that paints its tree, then the frame
// times while the selection walks the tree with Arrow Down. A throw-away cluster and Secret Service are started here.
import { connectFixture, fixtureClient, Key, press, typeSql } from "../renderer/e2e/console.mjs";
import { newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { printMachine } from "./support/machine.mjs";
import { startServices } from "./support/services.mjs";
import { median, rangeText } from "./support/stats.mjs";

const NODES = 2000;
const RUNS = 5;

/** A measured plan of `count` operations: appends under a hash join, each with a few scans, eight levels deep at most. */
function syntheticPlan(count) {
  let made = 0;
  const node = (depth) => {
    made += 1;
    const plan = {
      "Node Type": depth === 0 ? "Hash Join" : made % 3 ? "Seq Scan" : "Append",
      "Relation Name": `t${made}`,
      Schema: "public",
      "Startup Cost": 0.5,
      "Total Cost": 100 + made,
      "Plan Rows": made % 7 ? 100 : 1,
      "Plan Width": 8,
      "Actual Startup Time": 0.01,
      "Actual Total Time": 0.2,
      "Actual Rows": made % 7 ? 100 : 500,
      "Actual Loops": 1,
      "Shared Hit Blocks": made,
    };
    const children = [];
    while (depth < 8 && made < count && children.length < 4) children.push(node(depth + 1));
    if (children.length) plan.Plans = children;
    return plan;
  };
  const roots = [];
  while (made < count) roots.push(node(0));
  return [{ Plan: { "Node Type": "Append", "Total Cost": 1, "Plan Rows": 1, Plans: roots }, "Planning Time": 1.5, "Execution Time": 12 }];
}

/** Ctrl+Enter to the first frame after the new plan tree's rows are in the page. */
async function timeToPaint(driver, sql) {
  await typeSql(driver, sql);
  await driver.executeScript(`
    const old = document.querySelector('.query-plan [role="tree"]');
    window.__paint = new Promise((done) => {
      const started = (event) => {
        if (!(event.ctrlKey && event.key === "Enter")) return;
        window.removeEventListener("keydown", started, { capture: true });
        const start = performance.now();
        const check = () => {
          const tree = document.querySelector('.query-plan [role="tree"]');
          if (tree && tree !== old && tree.querySelector('[role="treeitem"]')) requestAnimationFrame((at) => done([at - start, tree.children.length]));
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

/** Frame intervals while Arrow Down moves the selection 40 rows, one key per frame. */
function walkFrames(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const tree = document.querySelector('.query-plan [role="tree"]');
    const frames = [];
    let last = null;
    let step = 0;
    const frame = (at) => {
      if (last !== null) frames.push(at - last);
      last = at;
      if (step > 40) return done(frames);
      tree.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
      step += 1;
      requestAnimationFrame(frame);
    };
    tree.querySelector('[role="treeitem"]').focus();
    requestAnimationFrame(frame);
  `);
}

printMachine("before");
const { server, secrets, stop } = startServices("plan-view");
let app;
try {
  const client = fixtureClient(server);
  await client.connect();
  const plan = JSON.stringify(syntheticPlan(NODES));
  await client.query("DROP TABLE IF EXISTS bench_plan");
  await client.query("CREATE TABLE bench_plan (plan text)");
  await client.query("INSERT INTO bench_plan VALUES ($1)", [plan]);

  app = await startSorvel({ home: newHome("sorvel-bench-plan-"), env: { DBUS_SESSION_BUS_ADDRESS: secrets.DBUS_SESSION_BUS_ADDRESS } });
  const driver = app.driver;
  await connectFixture(driver, client, server);
  await timeToPaint(driver, 'SELECT plan AS "QUERY PLAN" FROM bench_plan'); // loads the plan view's chunk
  const times = [];
  let rows = 0;
  for (let i = 0; i < RUNS; i += 1) {
    const [ms, shown] = await timeToPaint(driver, i % 2 ? 'SELECT plan AS "QUERY PLAN" FROM bench_plan' : 'SELECT  plan AS "QUERY PLAN" FROM bench_plan');
    times.push(ms);
    rows = shown;
  }
  console.log(`plan of ${NODES + 1} operations (${(plan.length / 1024).toFixed(0)} KiB JSON, ${rows} tree rows): Ctrl+Enter to tree painted, median ${median(times).toFixed(0)} ms (${rangeText(times)})`);
  await driver.manage().setTimeouts({ script: 180000 });
  const frames = await walkFrames(driver);
  const sorted = [...frames].sort((a, b) => a - b);
  console.log(
    `Arrow Down through the tree: ${frames.length} frames, median ${median(frames).toFixed(1)} ms, ` +
      `95th percentile ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, longest ${sorted[sorted.length - 1].toFixed(1)} ms`,
  );
  await client.end();
} catch (error) {
  await app?.screenshot("plan-view-failed");
  throw error;
} finally {
  await app?.stop();
  stop();
  printMachine("after");
}
