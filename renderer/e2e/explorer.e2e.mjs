// The Database Explorer in the real application against the PostgreSQL
// fixture: the catalog loaded on demand, speed search, the tree state across a
// restart, and SQL templates that address exactly the table they name.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import pg from "pg";
import { By, Key } from "selenium-webdriver";
import { chooseFromMenubar } from "./console.mjs";
import { chooseFromMenu, expand, fixtureSource, labels, rowNamed, rows, seedWorkspace, waitForLabels, workbenchReady } from "./explorerTree.mjs";
import { countElements, localStorageOnDisk, located, newHome, pageRead, screenshot, serviceEnvironment, startSorvel } from "./harness.mjs";

const WAIT = 20000;
const fixture = serviceEnvironment("postgres");
const keyring = serviceEnvironment("secret-service");
const SCHEMA = "explorer_e2e";
const HOSTILE = 'a"; DROP TABLE x; --';
const SOURCE_NAME = "Fixture";

const quote = (name) => `"${name.replaceAll('"', '""')}"`;

function database() {
  return new pg.Client({
    host: fixture.SORVEL_TEST_PG_HOST,
    port: Number(fixture.SORVEL_TEST_PG_PORT),
    user: fixture.SORVEL_TEST_PG_USER,
    password: fixture.SORVEL_TEST_PG_PASSWORD,
    database: fixture.SORVEL_TEST_PG_DATABASE,
  });
}

async function createSchema() {
  const client = database();
  await client.connect();
  try {
    await client.query(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE`);
    await client.query(`CREATE SCHEMA ${SCHEMA}`);
    await client.query(`CREATE TABLE ${SCHEMA}.customers (id integer PRIMARY KEY, name text NOT NULL)`);
    await client.query(`CREATE TABLE ${SCHEMA}.orders (id integer PRIMARY KEY, customer_id integer REFERENCES ${SCHEMA}.customers, total numeric)`);
    await client.query(`CREATE FUNCTION ${SCHEMA}.order_total(order_id integer) RETURNS numeric LANGUAGE sql AS 'SELECT total FROM ${SCHEMA}.orders WHERE id = order_id'`);
    // An argument list far wider than the tree.
    await client.query(`CREATE FUNCTION ${SCHEMA}.order_report(first_customer_identifier integer, last_customer_identifier integer, placed_from timestamp with time zone, placed_before timestamp with time zone, include_cancelled boolean) RETURNS integer LANGUAGE sql AS 'SELECT 1'`);
    await client.query(`CREATE TABLE ${SCHEMA}.${quote(HOSTILE)} (id integer PRIMARY KEY, label text)`);
    await client.query(`CREATE TABLE ${SCHEMA}.x (id integer)`);
    await client.query(`INSERT INTO ${SCHEMA}.customers VALUES (1, 'Ada')`);
    await client.query(`INSERT INTO ${SCHEMA}.orders VALUES (10, 1, 12.5), (11, 1, 3)`);
    await client.query(`INSERT INTO ${SCHEMA}.${quote(HOSTILE)} VALUES (7, 'hostile')`);
    await client.query(`INSERT INTO ${SCHEMA}.x VALUES (1)`);
  } finally {
    await client.end();
  }
}

async function dropSchema() {
  const client = database();
  await client.connect();
  try {
    await client.query(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE`);
  } finally {
    await client.end();
  }
}

// The SQL of the active console once it is the given tab count.
async function consoleText(driver, tabs) {
  await driver.wait(async () => (await countElements(driver, By.css('[role="tablist"][aria-label="SQL files"] [role="tab"]'))) === tabs, WAIT);
  // The SQL editor draws one element per line.
  return driver.executeScript('return [...document.querySelectorAll(".cm-content .cm-line")].map((line) => line.textContent).join("\\n")');
}

async function run(sql) {
  const client = database();
  await client.connect();
  try {
    return (await client.query(sql)).rows;
  } finally {
    await client.end();
  }
}

describe("the Database Explorer against the PostgreSQL fixture", { skip: !fixture || !keyring }, () => {
  const home = newHome("sorvel-e2e-explorer-");
  const env = { DBUS_SESSION_BUS_ADDRESS: keyring?.DBUS_SESSION_BUS_ADDRESS, SORVEL_E2E_PASSWORD: fixture?.SORVEL_TEST_PG_PASSWORD };
  let app;

  before(async () => {
    await createSchema();
    seedWorkspace(home, { id: "explorer", name: "Explorer", sources: [fixtureSource("local:fixture", SOURCE_NAME, fixture)] });
    app = await startSorvel({ home, env });
    await workbenchReady(app.driver);
  });
  after(async () => {
    await app?.stop();
    await dropSchema();
  });

  it("loads the fixture's catalog on demand: schemas, tables, columns with their keys, routines", async () => {
    const { driver } = app;
    await waitForLabels(driver, [SOURCE_NAME]);
    await expand(driver, SOURCE_NAME, "source");
    await expand(driver, fixture.SORVEL_TEST_PG_DATABASE, "database");
    await waitForLabels(driver, ["public", SCHEMA]);
    await expand(driver, SCHEMA, "schema");
    await expand(driver, "tables", "folder", SCHEMA);
    await waitForLabels(driver, ["customers", "orders", HOSTILE, "x"]);
    await expand(driver, "orders", "table", SCHEMA);
    await waitForLabels(driver, ["customer_id", "total"]);
    await expand(driver, "routines", "folder", SCHEMA);
    await waitForLabels(driver, ["order_total"]);
    const drawn = await rows(driver);
    const orders = drawn.findIndex((row) => row.label === "orders");
    assert.deepEqual(
      drawn.slice(orders + 1, orders + 4).map(({ label, kind, primaryKey }) => ({ label, kind, primaryKey })),
      [
        { label: "id", kind: "column", primaryKey: true },
        { label: "customer_id", kind: "column", primaryKey: false },
        { label: "total", kind: "column", primaryKey: false },
      ],
    );
    const routine = await rowNamed(driver, "order_total", "routine");
    assert.match(await routine.getAttribute("textContent"), /order_id integer/);
    // Every name is shown whole; only the argument lists are shortened.
    const cut = await driver.executeScript(`
      return [...document.querySelectorAll('.explorer-routine .explorer-label, .explorer-column .explorer-label')]
        .filter((label) => label.scrollWidth > label.clientWidth + 1)
        .map((label) => label.textContent);`);
    assert.deepEqual(cut, []);
    const report = await rowNamed(driver, "order_report", "routine");
    assert.equal(
      await driver.executeScript('const d = arguments[0].querySelector(".explorer-detail"); return d.scrollWidth > d.clientWidth', report),
      true,
      "the long argument list is the part shortened",
    );
    await screenshot(app, "explorer-catalog");
  });

  it("speed search: typing in the tree filters to the match, Escape selects it in the whole tree", async () => {
    const { driver } = app;
    const start = await rowNamed(driver, "customers", "table");
    await start.click();
    await driver.switchTo().activeElement().sendKeys("o");
    const field = await driver.wait(located(By.css('input[aria-label="Filter database objects"]')), WAIT);
    await driver.switchTo().activeElement().sendKeys("rd");
    assert.equal(await field.getAttribute("value"), "ord");
    await waitForLabels(driver, ["orders", "order_total"], ["customers", HOSTILE]);
    await screenshot(app, "explorer-search-ord");
    // Emptied by keys, the field shows the whole tree again, and the next word filters afresh.
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await waitForLabels(driver, ["customers", "orders", HOSTILE], []);
    assert.equal(await field.getAttribute("value"), "");
    await field.sendKeys("cust");
    assert.equal(await field.getAttribute("value"), "cust");
    await waitForLabels(driver, ["customers"], [HOSTILE, "order_total"]);
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await field.sendKeys("ord");
    await waitForLabels(driver, ["orders", "order_total"], ["customers", HOSTILE]);
    await (await rowNamed(driver, "orders", "table")).click();
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await waitForLabels(driver, ["customers", "orders", HOSTILE]);
    assert.equal((await driver.findElements(By.css('input[aria-label="Filter database objects"]'))).length, 0);
    const selected = (await rows(driver)).filter((row) => row.selected).map((row) => row.label);
    assert.deepEqual(selected, ["orders"]);
    const focused = await driver.switchTo().activeElement();
    assert.equal(await focused.findElement(By.css(".explorer-label")).getAttribute("textContent"), "orders");
  });

  it("SELECT and DELETE templates open in a console and address exactly the table they name", async () => {
    const { driver } = app;
    await chooseFromMenu(driver, await rowNamed(driver, "orders", "table"), ["SQL Scripts", "SELECT Statement"]);
    const select = await consoleText(driver, 2);
    assert.equal(select, `SELECT *\nFROM "${SCHEMA}"."orders"\nLIMIT 100;\n`);
    assert.deepEqual((await run(select)).map((row) => row.id), [10, 11]);

    await chooseFromMenu(driver, await rowNamed(driver, HOSTILE, "table"), ["SQL Scripts", "SELECT Statement"]);
    const hostile = await consoleText(driver, 3);
    assert.deepEqual(await run(hostile), [{ id: 7, label: "hostile" }]);
    await screenshot(app, "explorer-hostile-select");
    await chooseFromMenu(driver, await rowNamed(driver, HOSTILE, "table"), ["SQL Scripts", "DELETE Statement"]);
    const remove = await consoleText(driver, 4);
    await run(remove.replace("= NULL", "= 7"));
    assert.deepEqual(await run(`SELECT count(*)::int AS n FROM ${SCHEMA}.${quote(HOSTILE)}`), [{ n: 0 }]);
    assert.deepEqual(await run(`SELECT id FROM ${SCHEMA}.x`), [{ id: 1 }], "the table x is untouched");
  });

  it("File > New > Table, View and Schema write the explorer's own template for its selected schema, showing it first", async () => {
    const { driver } = app;
    const explorerShown = async () => (await driver.findElements(By.css(".explorer-tree"))).length > 0;
    let tabs = (await driver.findElements(By.css('[role="tablist"][aria-label="SQL files"] [role="tab"]'))).length;
    // The same entries of the schema row's own menu, and what each writes.
    const cases = [
      { item: "Table", own: "Table…", sql: `CREATE TABLE "${SCHEMA}".new_table (\n    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY\n);\n`, hidden: true, native: false },
      { item: "View", own: "View…", sql: `CREATE VIEW "${SCHEMA}".new_view AS\nSELECT 1 AS value;\n`, hidden: false, native: false },
      { item: "Schema", own: "Schema…", sql: "CREATE SCHEMA new_schema;\n", hidden: true, native: true },
    ];
    for (const { item, own, sql, hidden, native } of cases) {
      await chooseFromMenu(driver, await rowNamed(driver, SCHEMA, "schema"), ["New", own]);
      tabs += 1;
      assert.equal(await consoleText(driver, tabs), sql, `the schema menu's ${own}`);
      // The schema row stays selected; the main menu's entry writes the same text, the explorer hidden or not.
      await (await rowNamed(driver, SCHEMA, "schema")).findElement(By.css(".explorer-label")).click();
      if (hidden) {
        await chooseFromMenubar(driver, "View", ["Database Tool Window"]);
        await driver.wait(async () => !(await explorerShown()), WAIT, "the explorer hidden");
        await screenshot(app, `explorer-hidden-before-new-${item.toLowerCase()}`);
      }
      // The menubar's choice or the native menu's event.
      if (native) await driver.executeScript(`window.__SORVEL_IPC__.emit("menu-action", "schema.new${item}")`);
      else await chooseFromMenubar(driver, "File", ["New", item]);
      tabs += 1;
      assert.equal(await consoleText(driver, tabs), sql, `File > New > ${item}`);
      assert.equal(await explorerShown(), true, "the explorer shown again");
      const selected = (await rows(driver)).filter((row) => row.selected).map((row) => row.label);
      assert.deepEqual(selected, [SCHEMA]);
      await screenshot(app, `explorer-new-${item.toLowerCase()}-from-menu`);
    }
  });

  it("keeps the expanded nodes and the selection across a restart", async () => {
    const { driver } = app;
    // A row never selected before, so that the stored value found on disk is this selection's.
    // The console's DELETE before this marks the catalog stale: its reload may draw the row again.
    const key = await driver.wait(
      () =>
        pageRead(async () => {
          const total = await rowNamed(driver, "total", "column");
          await total.click();
          return total.getAttribute("data-key");
        }),
      WAIT,
    );
    await localStorageOnDisk(home, `"selection":[${JSON.stringify(key)}`);
    const before = await rows(driver);
    await app.stop();
    app = await startSorvel({ home, env });
    await workbenchReady(app.driver);
    const shape = (list) => JSON.stringify(list.map(({ label, depth, expanded, selected }) => ({ label, depth, expanded, selected })));
    const seen = [];
    await app.driver
      .wait(async () => {
        // The restored tree draws its rows anew while they are read.
        const now = shape(await pageRead(() => rows(app.driver), []));
        if (seen.at(-1) !== now) seen.push(now);
        return now === shape(before);
      }, WAIT)
      .catch(() => assert.fail(`the tree never came back as before the restart:\n${shape(before)}\nit showed:\n${seen.join("\n")}`));
    await screenshot(app, "explorer-after-restart");
  });
});
