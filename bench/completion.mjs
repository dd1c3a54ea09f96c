// SQL completion in the application's own editor: the real program in WebKitGTK under Xvfb, its console connected
// through the Data Sources dialog to a throw-away cluster, once to a database of 5,000 tables of 20 columns and once
// to one of 20 such tables, the two alternated over the rounds. For each typed key the page records the time from the
// key event to the end of the first frame drawn after the completion list shows that key's options (the frame's
// callback, then a task after it, so the paint is included). The editor asks for completions after 100 ms without
// typing (CodeMirror's default), so an opening list includes that wait; a list already open is narrowed at once.
// Beside them, the same keys into a plain text field of the same window: the floor this display and machine set.
// COMPLETION_ROUNDS sets the rounds (3), COMPLETION_KEYS the keys per case and round (8).
import { By, connectFixture, fixtureClient, Key, typeSql, waitFor } from "../renderer/e2e/console.mjs";
import { newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { printMachine } from "./support/machine.mjs";
import { startServices } from "./support/services.mjs";
import { percentile } from "./support/stats.mjs";

const ROUNDS = Number(process.env.COMPLETION_ROUNDS ?? 3);
const KEYS = Number(process.env.COMPLETION_KEYS ?? 8);
const COLUMNS = 20;
const CATALOGS = [
  { name: "5,000 tables", database: "completion_large", tables: 5000 },
  { name: "20 tables", database: "completion_small", tables: 20 },
];
const LIST = ".cm-tooltip-autocomplete.sorvel-sql-completion";

// Each case: the editor's text (the caret at its end), whether the list is open before the key, the key, and what
// the list must then offer first.
const CASES = [
  { name: "table names after FROM (list opens)", text: "SELECT * FROM ", open: false, key: "t", first: /^table_/ },
  { name: "narrowing an open list of tables", text: "SELECT * FROM table_1", open: true, key: "2", first: /^table_12/ },
  { name: "an alias's columns after its dot (list opens)", text: "SELECT * FROM table_12 t WHERE t", open: false, key: ".", first: /^column_|^id$/ },
];

const figures = (values) =>
  values.length === 0
    ? "none"
    : `median ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms, ` +
      `[${Math.min(...values).toFixed(1)}-${Math.max(...values).toFixed(1)}] (n=${values.length})`;

async function makeDatabase(client, { database, tables }) {
  await client.query(`DROP DATABASE IF EXISTS ${database} WITH (FORCE)`);
  await client.query(`CREATE DATABASE ${database}`);
  const columns = Array.from({ length: COLUMNS - 1 }, (_, c) => `column_${c + 1} ${c % 2 ? "integer" : "text"}`).join(", ");
  return `DO $$ BEGIN FOR i IN 0..${tables - 1} LOOP EXECUTE format('CREATE TABLE table_%s (id bigint PRIMARY KEY, ${columns})', i); END LOOP; END $$`;
}

/** Arms the page for one key: answers after the key's options are painted (null after 5 s without them). */
const ARM = `
  const [selector, first] = arguments;
  window.__completion = new Promise((done) => {
    const listText = () => document.querySelector(selector)?.textContent ?? null;
    const before = listText();
    const started = (event) => {
      window.removeEventListener("keydown", started, true);
      const start = event.timeStamp;
      const shown = () => {
        const list = document.querySelector(selector);
        const label = list?.querySelector("li .cm-completionLabel")?.textContent;
        return Boolean(label && new RegExp(first).test(label) && list.textContent !== before);
      };
      const painted = () => requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
      if (shown()) return painted();
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        clearTimeout(timer);
        painted();
      });
      const timer = setTimeout(() => { observer.disconnect(); done(null); }, 5000);
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    };
    window.addEventListener("keydown", started, true);
  });`;

const listShown = (driver) => driver.executeScript(`return (document.querySelector(arguments[0])?.querySelectorAll("li").length ?? 0) > 0`, LIST);

async function sample(driver, { text, open, key, first }) {
  await typeSql(driver, text);
  if (open) {
    await waitFor("the completion list", () => listShown(driver), 10000);
  } else if (await listShown(driver)) {
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the list to close", async () => !(await listShown(driver)));
  }
  await new Promise((done) => setTimeout(done, 300));
  await driver.executeScript(ARM, LIST, first.source);
  await driver.actions().sendKeys(key).perform();
  return driver.executeAsyncScript("const done = arguments[arguments.length - 1]; window.__completion.then(done);");
}

/** One round on one catalog: a fresh window connected to its database; answers the figures per case and the floor. */
async function round(services, catalog) {
  const server = { ...services.server, SORVEL_TEST_PG_DATABASE: catalog.database };
  const client = fixtureClient(server);
  await client.connect();
  const app = await startSorvel({ home: newHome("sorvel-bench-completion-"), env: { DBUS_SESSION_BUS_ADDRESS: services.secrets.DBUS_SESSION_BUS_ADDRESS } });
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 30000 });
    await connectFixture(driver, client, server);
    // The catalog has loaded once its tables are offered; the alias case once fetches table_12's columns.
    for (const c of CASES) await sample(driver, c);
    const results = {};
    for (const c of CASES) {
      results[c.name] = [];
      for (let i = 0; i < KEYS; i += 1) results[c.name].push(await sample(driver, c));
    }
    // The floor: the same kind of key into a plain text field of the window.
    await driver.executeScript('const field = document.createElement("input"); field.id = "bench-field"; document.body.append(field); field.focus();');
    const floor = [];
    for (let i = 0; i < KEYS; i += 1) {
      await driver.executeScript(`
        window.__completion = new Promise((done) => {
          const started = (event) => {
            window.removeEventListener("keydown", started, true);
            requestAnimationFrame(() => setTimeout(() => done(performance.now() - event.timeStamp), 0));
          };
          window.addEventListener("keydown", started, true);
        });`);
      await driver.findElement(By.css("#bench-field")).sendKeys("t");
      floor.push(await driver.executeAsyncScript("const done = arguments[arguments.length - 1]; window.__completion.then(done);"));
    }
    return { results, floor };
  } catch (error) {
    await app.screenshot("completion-bench-failed");
    throw error;
  } finally {
    await app.stop();
    await client.end();
  }
}

printMachine("before");
const services = startServices("completion");
try {
  const admin = fixtureClient(services.server);
  await admin.connect();
  for (const catalog of CATALOGS) {
    const make = await makeDatabase(admin, catalog);
    const client = fixtureClient({ ...services.server, SORVEL_TEST_PG_DATABASE: catalog.database });
    await client.connect();
    await client.query(make);
    await client.end();
  }
  await admin.end();

  const all = CATALOGS.map(() => ({ results: Object.fromEntries(CASES.map((c) => [c.name, []])), floor: [] }));
  for (let r = 0; r < ROUNDS; r += 1) {
    // The catalog that goes first changes every round.
    const order = r % 2 ? [...CATALOGS.keys()].reverse() : [...CATALOGS.keys()];
    for (const i of order) {
      printMachine(`round ${r + 1}, ${CATALOGS[i].name}`);
      const { results, floor } = await round(services, CATALOGS[i]);
      for (const c of CASES) all[i].results[c.name].push(...results[c.name]);
      all[i].floor.push(...floor);
    }
  }
  for (const [i, catalog] of CATALOGS.entries()) {
    console.log(`${catalog.name} × ${COLUMNS} columns, ${ROUNDS} alternated rounds of ${KEYS} keys per case:`);
    for (const c of CASES) {
      const values = all[i].results[c.name];
      const missed = values.filter((v) => v === null).length;
      console.log(`  ${c.name}: key to the painted list ${figures(values.filter((v) => v !== null))}${missed ? `; ${missed} keys showed no list within 5 s` : ""}`);
    }
    console.log(`  plain text field in the same window (floor): key to paint ${figures(all[i].floor)}`);
  }
} finally {
  services.stop();
  printMachine("after");
}
