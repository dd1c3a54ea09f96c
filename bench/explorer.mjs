// The Database Explorer in the real application (WebKitGTK under Xvfb) with a
// cached catalog of 5,000 tables of 20 columns: the time to draw the tree
// after Expand All (about 105,000 rows), the time from an X key event in the
// search field to the screen's damage, and how many rows are in the page.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";
import { newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { median } from "./support/stats.mjs";
import { printMachine } from "./support/machine.mjs";
import { optionValue } from "./support/options.mjs";
import { judge } from "./support/judge.mjs";
import { screenEvents, screenToolBuilt } from "./support/screen.mjs";

printMachine("before");

const { Key } = createRequire(new URL("../renderer/package.json", import.meta.url))("selenium-webdriver");

// `node bench/explorer.mjs --binary PATH` measures another build's program (the built one by default), so that two
// builds can be run in turns on the same machine.
const binary = optionValue("--binary");
const TABLES = 5000;
const COLUMNS = 20;
const WAIT = 60000;
// A key every 150 ms: each key's frames end before the next one comes.
const KEY_GAP_MS = 150;
// Every search key on the screen within 50 ms, the longest of them judged (not only the median).
const EVERY_KEY_GOAL = { on: "figure", most: 50 };

function catalog() {
  const tables = [];
  for (let t = 0; t < TABLES; t += 1) {
    const columns = [{ name: "id", dataType: "bigint", nullable: false, primaryKey: true }];
    for (let c = 1; c < COLUMNS; c += 1) columns.push({ name: `column_${c}`, dataType: c % 2 ? "text" : "integer", nullable: true, primaryKey: false });
    tables.push({ schema: `s${t % 10}`, name: `table_${t}`, kind: "table", columns });
  }
  tables.sort((a, b) => (a.schema === b.schema ? (a.name < b.name ? -1 : 1) : a.schema < b.schema ? -1 : 1));
  const schemas = Array.from({ length: 10 }, (_, i) => `s${i}`);
  return { schemas, searchPath: ["s0"], tables, routines: [], foreignKeys: [], types: [] };
}

function workspace() {
  const config = {
    name: "Bench", host: "127.0.0.1", port: 5432, database: "bench", user: "bench", password: "", tls: "disable",
    searchPath: null, sslRootCert: null, readOnly: false, ssh: null,
  };
  const source = { id: "local:bench", config, sourcePath: null, sourceId: null, warnings: [], requiresPassword: false };
  const tab = { id: "bench-tab", name: "Query 1", sql: "", savedSql: "" };
  return {
    version: 1,
    activeProjectId: "bench",
    projects: [{
      id: "bench", name: "Bench", profiles: [source], tabs: [tab], activeTabId: tab.id, history: [],
      schemaCache: { [source.id]: { target: "bench", schema: catalog() } },
    }],
  };
}

const home = newHome("sorvel-bench-explorer-");
const data = join(home, ".local", "share", "local.sorvel.postgres");
mkdirSync(data, { recursive: true });
writeFileSync(join(data, "projects.json"), JSON.stringify(workspace()));

// Runs a page action and answers the milliseconds until the second animation frame after it. The
// action's own script time (React renders a discrete event's update before dispatchEvent returns) goes
// to `scripts`.
const scripts = [];
const timed = async (driver, action) => {
  const [script, painted] = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const start = performance.now();
    (${action})();
    const script = performance.now() - start;
    requestAnimationFrame(() => requestAnimationFrame(() => done([script, performance.now() - start])));
  `);
  scripts.push(script);
  return painted;
};

// Waits until the page has an element for the selector.
const located = (driver, selector) =>
  driver.wait(() => driver.executeScript("return document.querySelector(arguments[0]) !== null", selector), WAIT);


const app = await startSorvel({ home, binary });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: WAIT });
  await located(driver, ".explorer-row.explorer-source");
  // Two painted frames after doing nothing: the floor under every figure below.
  const idle = [];
  for (let i = 0; i < 5; i += 1) idle.push(await timed(driver, "() => {}"));
  console.log(`two frames with nothing to do: median ${median(idle).toFixed(0)} ms`);
  const expand = await timed(driver, `() => document.querySelector('[aria-label="Expand all database objects"]').click()`);
  const rows = await driver.executeScript(`
    const tree = document.querySelector(".explorer-tree");
    const drawn = tree.querySelectorAll(".explorer-row").length;
    const height = tree.querySelector(".explorer-rows").getBoundingClientRect().height;
    return [drawn, Math.round(height / 24)];
  `);
  console.log(`Expand All to painted tree: ${expand.toFixed(0)} ms; ${rows[1]} rows, ${rows[0]} in the page`);

  const scroll = await timed(driver, `() => { const tree = document.querySelector(".explorer-tree"); tree.scrollTop = tree.scrollHeight / 2; tree.dispatchEvent(new Event("scroll")); }`);
  console.log(`scroll to the middle: ${scroll.toFixed(0)} ms`);

  // Keys as X input (XTest), each timed to the X server's first screen damage after it: the floor is the same keys
  // into a plain text field of the same window, the figure every key into the search field (its longest).
  if (!screenToolBuilt()) throw new Error("explorer.mjs needs bench/support/screen_damage.c: build the benchmarks target");
  // The plain field gets the same words, emptied between them the same way: emptying a field with keys often repaints
  // the whole window, and so does the next key (in any text field of the page), which the first key of a word pays.
  const WORDS = ["ord", "table", "column"];
  const emptied = async (field) => {
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await new Promise((done) => setTimeout(done, 500));
  };
  await driver.executeScript('const input = document.createElement("input"); input.id = "bench-field"; document.body.append(input);');
  const plain = await driver.findElement({ css: "#bench-field" });
  const floor = [];
  const firstFloor = [];
  for (const word of WORDS) {
    await plain.click();
    const times = screenEvents("text", word, KEY_GAP_MS).events.map((event) => event.first);
    floor.push(...times);
    firstFloor.push(times[0]);
    await emptied(plain);
  }
  await driver.executeScript('document.getElementById("bench-field").remove()');
  console.log(
    `plain text field, key to screen: median ${median(floor).toFixed(1)} ms, max ${Math.max(...floor).toFixed(1)} ms; ` +
      `first key of each word ${firstFloor.map((time) => time.toFixed(0)).join(", ")} ms`,
  );
  await driver.executeScript(`document.querySelector('[aria-label="Search database objects"]').click()`);
  await located(driver, 'input[aria-label="Filter database objects"]');
  const field = await driver.findElement({ css: 'input[aria-label="Filter database objects"]' });
  // Each key's script time by the page's own clock: from its keydown (window, capturing) to its input event reaching
  // the window, by when React has rendered and committed the change (a discrete event's update is flushed in the
  // microtask after the tree's own listener). Printed beside key to screen, as a steadier reading; not judged.
  await driver.executeScript(`
    const times = (window.__benchKeyScript = []);
    let start = null;
    window.addEventListener("keydown", () => { start = performance.now(); }, true);
    window.addEventListener("input", () => {
      if (start !== null) times.push(performance.now() - start);
      start = null;
    });
  `);
  const keys = [];
  for (const word of WORDS) {
    await field.click();
    await driver.executeScript("window.__benchKeyScript.length = 0");
    const times = screenEvents("text", word, KEY_GAP_MS).events.map((event) => event.first);
    keys.push(...times);
    const [shown, script] = await driver.executeScript(`return [[document.querySelectorAll(".explorer-row").length,
      Math.round(document.querySelector(".explorer-rows").getBoundingClientRect().height / 24)], window.__benchKeyScript]`);
    console.log(
      `search "${word}": key to screen median ${median(times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms ` +
        `(${times.map((time) => time.toFixed(0)).join(", ")} ms; -1 is a key with no damage); ${shown[1]} rows, ${shown[0]} in the page`,
    );
    console.log(`search "${word}": keydown to committed render ${script.map((time) => time.toFixed(0)).join(", ")} ms (the page counts whole ms)`);
    await emptied(field);
  }
  // A key that drew nothing within its gap counts as the gap: it was not painted in time.
  const drawn = keys.map((time) => (time < 0 ? KEY_GAP_MS : time));
  console.log(`search keys to screen: median ${median(drawn).toFixed(1)} ms, max ${Math.max(...drawn).toFixed(1)} ms (n=${drawn.length})`);
  judge("explorer search, every key to screen (max), 5,000 tables", {
    figure: Math.max(...drawn),
    floor: Math.max(...floor.map((time) => (time < 0 ? KEY_GAP_MS : time))),
    goal: EVERY_KEY_GOAL,
  });
} finally {
  await app.stop();
}
printMachine("after");
