// Opening a table's data from the Database Explorer in the real application against the PostgreSQL fixture:
// double-click, Enter, F4, "Edit Data" and the row's "Open data for …" button each open the table's rows in a new
// console named after the table, editable: a cell edited, submitted and committed there is what psql then reads.
// Also Compare Schemas chosen from a console without a data source, which opens on the project's first data source.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { chooseFromMenubar, editCell, enabledButton, fixtureClient, gridRows, waitFor, WAIT } from "./console.mjs";
import { chooseFromMenu, expand, fixtureSource, focusRow, rowNamed, seedWorkspace, waitForLabels, workbenchReady } from "./explorerTree.mjs";
import { located, newHome, screenshot, screenshotIfFailed, serviceEnvironment, startSorvel } from "./harness.mjs";

const fixture = serviceEnvironment("postgres");
const keyring = serviceEnvironment("secret-service");
const SCHEMA = "preview_e2e";
const TABLE = "orders";
const FIRST = { id: "local:first", name: "First" };
const SECOND = { id: "local:second", name: "Second" };
const TABLE_SQL = `SELECT *\nFROM "${SCHEMA}"."${TABLE}";\n`;

/** What psql, the PostgreSQL client program, reads from the fixture. */
function psql(sql) {
  return execFileSync(
    join(fixture.SORVEL_TEST_PG_BIN, "psql"),
    ["-X", "-A", "-t", "-h", fixture.SORVEL_TEST_PG_HOST, "-p", fixture.SORVEL_TEST_PG_PORT, "-U", fixture.SORVEL_TEST_PG_USER, "-d", fixture.SORVEL_TEST_PG_DATABASE, "-c", sql],
    { env: { PATH: process.env.PATH, PGPASSWORD: fixture.SORVEL_TEST_PG_PASSWORD }, encoding: "utf8" },
  ).trim();
}

/** The console tabs' labels and the selected one's. */
const consoleTabs = (driver) =>
  driver.executeScript(`
    const tabs = [...document.querySelectorAll('[role="tablist"][aria-label="SQL files"] [role="tab"]')];
    return { labels: tabs.map((tab) => tab.getAttribute("aria-label")), selected: tabs.find((tab) => tab.getAttribute("aria-selected") === "true")?.getAttribute("aria-label") ?? null };`);

const slug = (name) => name.toLowerCase().replaceAll(" ", "-");
const editorText = (driver) => driver.executeScript('return [...document.querySelectorAll(".cm-content .cm-line")].map((line) => line.textContent).join("\\n")');
const transactionText = (driver) => driver.executeScript('return document.querySelector(\'[aria-label="Transaction status"]\')?.textContent ?? ""');

// Every way in to a table's data, each acting on the table's row as a person does.
const ENTRIES = [
  {
    name: "double-click",
    open: async (driver) => {
      const node = await (await rowNamed(driver, TABLE, "table", SCHEMA)).findElement(By.css(".explorer-node"));
      await driver.actions().doubleClick(node).perform();
    },
  },
  {
    name: "Enter",
    open: async (driver) => {
      await focusRow(driver, TABLE, "table", SCHEMA);
      await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    },
  },
  {
    name: "F4",
    open: async (driver) => {
      await focusRow(driver, TABLE, "table", SCHEMA);
      await driver.switchTo().activeElement().sendKeys(Key.F4);
    },
  },
  { name: "Edit Data", open: async (driver) => chooseFromMenu(driver, await rowNamed(driver, TABLE, "table", SCHEMA), ["Edit Data"]) },
  {
    name: "row button",
    open: async (driver) => {
      // The button shows on the selected row.
      await focusRow(driver, TABLE, "table", SCHEMA);
      const row = await rowNamed(driver, TABLE, "table", SCHEMA);
      await row.findElement(By.css(`button[aria-label="Open data for ${SCHEMA}.${TABLE}"]`)).click();
    },
  },
];

describe("opening a table's data from the Database Explorer", { skip: !fixture || !keyring }, () => {
  const client = fixture ? fixtureClient(fixture) : null;
  let app;

  before(async () => {
    await client.connect();
    await client.query(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE`);
    await client.query(`CREATE SCHEMA ${SCHEMA}`);
    await client.query(`CREATE TABLE ${SCHEMA}.${TABLE} (id integer PRIMARY KEY, note text)`);
    await client.query(`INSERT INTO ${SCHEMA}.${TABLE} VALUES (1, 'first'), (2, 'second')`);
    const home = newHome("sorvel-e2e-table-preview-");
    seedWorkspace(home, {
      id: "table-preview",
      name: "Table Preview",
      sources: [fixtureSource(FIRST.id, FIRST.name, fixture), fixtureSource(SECOND.id, SECOND.name, fixture)],
    });
    app = await startSorvel({ home, env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS, SORVEL_E2E_PASSWORD: fixture.SORVEL_TEST_PG_PASSWORD } });
    await workbenchReady(app.driver);
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "table-preview", t);
  });

  after(async () => {
    await app?.stop();
    if (client) {
      await client.query(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE`).catch(() => {});
      await client.end();
    }
  });

  it("Compare Schemas from a console without a data source opens on the project's first data source", async () => {
    const { driver } = app;
    assert.deepEqual(await consoleTabs(driver), { labels: ["Query 1.sql"], selected: "Query 1.sql" });
    const dialog = By.css('[role="dialog"][aria-label="Compare schemas"]');
    const desired = () => driver.executeScript('return document.querySelector(\'select[aria-label="Desired data source"]\')?.value ?? null');
    const target = () => driver.executeScript('return document.querySelector(\'select[aria-label="Target data source"]\')?.value ?? null');
    // From the window's menubar, then as the native menu sends it.
    for (const via of ["menubar", "native menu"]) {
      if (via === "menubar") await chooseFromMenubar(driver, "File", ["Compare Schemas…"]);
      else await driver.executeScript('window.__SORVEL_IPC__.emit("menu-action", "tools.compareSchemas")');
      await driver.wait(located(dialog), WAIT);
      assert.equal(await desired(), FIRST.id, `the desired side from the ${via}`);
      assert.equal(await target(), SECOND.id, `the target side from the ${via}`);
      await screenshot(app, `table-preview-compare-${via.replace(" ", "-")}`);
      await driver.findElement(By.css('button[aria-label="Close schema comparison"]')).click();
      await waitFor("the comparison to close", async () => (await driver.findElements(dialog)).length === 0);
    }
  });

  it("double-click, Enter, F4, Edit Data and the row button each open the rows in a new editable console named after the table", async () => {
    const { driver } = app;
    await waitForLabels(driver, [FIRST.name, SECOND.name]);
    // Two sources of one server are grouped under it: the schemas hang right below each source once its catalog loads.
    await expand(driver, FIRST.name, "source");
    await waitForLabels(driver, [SCHEMA]);
    await expand(driver, SCHEMA, "schema");
    await expand(driver, "tables", "folder", SCHEMA);
    await waitForLabels(driver, [TABLE]);

    const opened = ["Query 1.sql"];
    let committed = "first";
    for (const { name, open } of ENTRIES) {
      await open(driver);
      opened.push(`${TABLE}.sql`);
      // Every opening is a console of its own named after the table, running the table's rows at once.
      await waitFor(`the console opened by ${name}`, async () => {
        const { labels, selected } = await consoleTabs(driver);
        return JSON.stringify(labels) === JSON.stringify(opened) && selected === `${TABLE}.sql`;
      }).catch(
        async (error) => assert.fail(`${error.message}: ${JSON.stringify(await consoleTabs(driver))}`),
      );
      assert.equal(await editorText(driver), TABLE_SQL, `the console's SQL after ${name}`);
      await waitFor(`the rows opened by ${name}`, async () => JSON.stringify((await gridRows(driver)).map((row) => row.id).sort()) === '["1","2"]');
      await screenshot(app, `table-preview-${slug(name)}-opened`);

      // Lower case only: after a pointer action sequence, WebKitWebDriver may type capitals without their Shift.
      const note = `edited via ${name.toLowerCase()}`;
      const rows = await gridRows(driver);
      await editCell(driver, rows.findIndex((row) => row.id === "1"), 1, "note", note);
      await (await enabledButton(driver, "Submit changes")).click();
      await waitFor(`the submitted edit via ${name}`, async () => (await transactionText(driver)).includes("Uncommitted transaction"));
      assert.equal(psql(`SELECT note FROM ${SCHEMA}.${TABLE} WHERE id = 1`), committed, "psql reads nothing of the edit before the commit");
      await (await enabledButton(driver, "Commit transaction")).click();
      await waitFor(`psql to read the commit via ${name}`, async () => psql(`SELECT note FROM ${SCHEMA}.${TABLE} WHERE id = 1`) === note);
      committed = note;
      await waitFor("the console's transaction to end", async () => !(await transactionText(driver)).includes("Uncommitted transaction"));
      await screenshot(app, `table-preview-${slug(name)}-committed`);
    }
    assert.equal(psql(`SELECT note FROM ${SCHEMA}.${TABLE} WHERE id = 2`), "second", "the other row is untouched");
  });
});
