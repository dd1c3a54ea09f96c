// The window's own facts in the real application against the PostgreSQL fixture: an open dialog keeps the native
// menu's commands from running and the window from closing, the popups share one slot that Escape empties, a result page that the server holds up (behind another session's lock) shows in the
// session bar, can be cancelled and keeps the window from closing until it ends, and the projects widget rests while
// a statement runs.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { connectFixture, fixtureClient, openDataSources, press, typeSql } from "./console.mjs";
import { pressCloseButton, windowTitles } from "./desktop.mjs";
import {
  countElements,
  enabled,
  located,
  locatedWhen,
  newHome,
  pageRead,
  screenshot,
  screenshotIfFailed,
  serviceEnvironment,
  startSorvel,
  waitFor as waitUntil,
} from "./harness.mjs";

const WAIT = 20000;
const postgres = serviceEnvironment("postgres");
const secretService = serviceEnvironment("secret-service");
const waitFor = (what, check, timeout = WAIT) => waitUntil(what, check, timeout);
const TITLE = "Default — Sorvel";

// A statement no other test sends, running long enough for the server's activity to show it while it runs (the
// activity of an idle session shows only its last statement, which the console's own follow-up replaces).
const MARKER = "sorvel-window-layer-marker";
const MARKER_SQL = `SELECT '${MARKER}' AS marker, pg_sleep(4)`;
const RUNNING_SQL = "SELECT pg_sleep(30) AS window_layer_running";

// A table paged on the server: its first page comes at once; the next one waits while another session holds the
// table locked.
const ROWS = 2000;
const TABLE = "e2e_window_rows";
const SETUP = [
  `DROP TABLE IF EXISTS ${TABLE}`,
  `CREATE TABLE ${TABLE} (id int PRIMARY KEY, label text NOT NULL)`,
  `INSERT INTO ${TABLE} SELECT g, 'row ' || g FROM generate_series(1, ${ROWS}) g`,
];

/** The server's sessions other than this client's whose current or last statement contains the text. */
async function serverQueries(client, text, state = null) {
  const { rows } = await client.query(
    "SELECT query, state FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND strpos(query, $1) > 0 AND ($2::text IS NULL OR state = $2)",
    [text, state],
  );
  return rows;
}

const shot = (app, name) => screenshot(app, `windowLayer-${name}`);

// As the native menubar delivers its items: the "menu-action" event with the item's id.
const nativeMenu = (driver, id) => driver.executeScript('window.__SORVEL_IPC__.emit("menu-action", arguments[0])', id);

const statusText = (driver) => driver.executeScript('return document.querySelector(".status-error")?.textContent ?? ""');
const triggerDisabled = (driver) => driver.executeScript('return document.querySelector(".project-trigger")?.disabled');
const settle = (ms) => new Promise((done) => setTimeout(done, ms));

describe("the window layer", () => {
  let app;
  let driver;
  const client = fixtureClient();
  // The session that holds the table locked (its own connection: the checks read the activity outside a transaction).
  const locker = fixtureClient();

  before(async () => {
    await client.connect();
    await locker.connect();
    for (const statement of SETUP) await client.query(statement);
    app = await startSorvel({
      home: newHome("sorvel-window-layer-"),
      env: secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {},
    });
    driver = app.driver;
    await driver.wait(located(By.css('.workbench[data-first-run="checked"]')), WAIT);
    await connectFixture(driver, client, postgres);
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "windowLayer", t);
  });

  after(async () => {
    await app?.stop();
    await locker.query("ROLLBACK").catch(() => undefined);
    await locker.end();
    await client.query(`DROP TABLE IF EXISTS ${TABLE}`).catch(() => undefined);
    await client.end();
  });

  it("runs nothing from the native menu's Execute Statement while the Data Sources dialog is open", async () => {
    await typeSql(driver, MARKER_SQL);
    await openDataSources(driver);
    await shot(app, "01-data-sources-open");
    await nativeMenu(driver, "run.statement");
    // Long enough for a statement to reach the server and come back.
    await settle(1500);
    assert.deepEqual(await serverQueries(client, MARKER), []);
    assert.equal(await countElements(driver, By.css(".connection-form")), 1, "the dialog stays open");
    // The guard reads the same slot: the window does not close under the dialog.
    pressCloseButton(app.pid(), TITLE);
    await waitFor("the close to be refused", async () => (await statusText(driver)) === "Finish the current dialog before closing.");
    assert.deepEqual(windowTitles(app.pid()), [TITLE]);
    await shot(app, "01b-close-refused-under-the-dialog");

    // The same item with the dialog closed runs the statement: it was the dialog that held it back.
    await driver.findElement(By.css('button[aria-label="Close connection dialog"]')).click();
    await waitFor("the dialog to close", async () => (await countElements(driver, By.css(".connection-form"))) === 0);
    await nativeMenu(driver, "run.statement");
    await waitFor("the statement on the server", async () => (await serverQueries(client, MARKER, "active")).length > 0);
    await shot(app, "02-ran-after-the-dialog");
    await waitFor("the statement to end", async () => (await serverQueries(client, MARKER, "active")).length === 0);
  });

  it("holds the shortcuts popover and the projects popup in one slot that Escape empties", async () => {
    await driver.findElement(By.css('button[aria-label="Keyboard shortcuts"]')).click();
    await waitFor("the shortcuts popover", async () => (await countElements(driver, By.css(".shortcut-popover"))) === 1);
    await driver.wait(locatedWhen(By.css(".project-trigger"), enabled), WAIT).click();
    await waitFor("the projects popup in its place", async () =>
      (await countElements(driver, By.css(".project-popup"))) === 1 && (await countElements(driver, By.css(".shortcut-popover"))) === 0);
    await shot(app, "02b-projects-popup");
    await press(driver, [], Key.ESCAPE);
    await waitFor("the popup to close", async () => (await countElements(driver, By.css(".project-popup"))) === 0);
    await driver.findElement(By.css('button[aria-label="Keyboard shortcuts"]')).click();
    await waitFor("the shortcuts popover", async () => (await countElements(driver, By.css(".shortcut-popover"))) === 1);
    await press(driver, [], Key.ESCAPE);
    await waitFor("the popover to close", async () => (await countElements(driver, By.css(".shortcut-popover"))) === 0);
  });

  it("disables the projects widget while a statement runs", async () => {
    // The window may still be taking in the previous case's result after the server finished it.
    await waitFor("the projects widget to be enabled", async () => (await triggerDisabled(driver)) === false);
    await typeSql(driver, RUNNING_SQL);
    await press(driver, [Key.CONTROL], Key.ENTER);
    await waitFor("the statement to run on the server", async () => (await serverQueries(client, RUNNING_SQL, "active")).length > 0);
    await waitFor("the projects widget to be disabled", async () => (await triggerDisabled(driver)) === true);
    await shot(app, "03-projects-widget-disabled");

    await driver.findElement(By.css('.editor-toolbar button[aria-label="Cancel"]')).click();
    await waitFor("the statement to end", async () => (await serverQueries(client, RUNNING_SQL, "active")).length === 0);
    await waitFor("the projects widget to be enabled again", async () => (await triggerDisabled(driver)) === false);
  });

  it("shows a stalled result page in the session bar, cancels it, and keeps the window open until it ends", async () => {
    await typeSql(driver, `SELECT * FROM ${TABLE}`);
    await press(driver, [Key.CONTROL], Key.ENTER);
    const next = await driver.wait(locatedWhen(By.css('button[aria-label="Next page"]'), enabled), WAIT);
    await locker.query("BEGIN");
    await locker.query(`LOCK TABLE ${TABLE} IN ACCESS EXCLUSIVE MODE`);
    await next.click();

    const barText = () => pageRead(async () => (await driver.findElement(By.css(".grid-operation-status"))).getText(), "");
    await waitFor("the page load in the session bar", async () => (await barText()).includes("Loading result page…"));
    await waitFor("the page query to wait on the server", async () => (await serverQueries(client, TABLE, "active")).length > 0);
    assert.equal(await triggerDisabled(driver), true, "no project switch while a page loads");
    await shot(app, "04-page-loading");

    pressCloseButton(app.pid(), TITLE);
    await waitFor("the close to be refused", async () => (await statusText(driver)) === "Wait for the current operation to finish before closing.");
    assert.deepEqual(windowTitles(app.pid()), [TITLE]);
    await shot(app, "05-close-refused");

    await driver.wait(located(By.xpath('//*[contains(@class, "grid-operation-status")]//button[normalize-space()="Cancel operation"]')), WAIT).click();
    await waitFor("the page query to end", async () => (await serverQueries(client, TABLE, "active")).length === 0);
    await waitFor("the session bar to go", async () => (await countElements(driver, By.css(".grid-operation-status"))) === 0);
    await locker.query("ROLLBACK");
    await shot(app, "06-page-cancelled");

    // Once the page load has ended the same close goes through: the project is saved and the window closes.
    pressCloseButton(app.pid(), TITLE);
    await waitFor("the window to close", async () => windowTitles(app.pid()).length === 0);
  });
});
