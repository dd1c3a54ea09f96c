// The store's limits as the real window keeps them, against the PostgreSQL fixture: a catalog of 25,000 tables
// loads, completes and shows in the explorer while the project goes on saving without it; 3 MiB pasted into a
// console is refused with a sentence and the tab keeps its text; 300 new consoles stop at the 256th with the
// store's sentence, and the project still saves.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, connectFixture, editorContent, editorText, fixtureClient, Key, press, typeSql, waitFor } from "./console.mjs";
import { newHome, screenshot, serviceEnvironment, startSorvel } from "./harness.mjs";

const fixture = serviceEnvironment("postgres");
const keyring = serviceEnvironment("secret-service");

// A database of its own, so that no other suite's catalog read meets 25,000 tables; the tables in a schema of
// their own, created in batches that stay within the server's lock table.
const DATABASE = "sorvel_store_limits";
const SCHEMA = "wide";
const TABLES = 25_000;
const BATCH = 500;

const TAB_LIMIT = "A project may contain at most 256 SQL tabs.";
const TOO_LARGE = "A SQL tab holds at most 2 MiB of text. The text was not added.";
const SAVE_FAILED = "Project could not be saved";
const LIST = ".cm-tooltip-autocomplete.sorvel-sql-completion";


const statusText = (driver) => driver.executeScript('return document.querySelector(".status-error")?.textContent ?? ""');
const saveFailure = (driver) => driver.executeScript('return document.querySelector(".project-save-error")?.textContent ?? ""');
const tabCount = (driver) => driver.executeScript('return document.querySelectorAll(".query-tab [role=tab]").length');

const completionLabels = (driver) =>
  driver.executeScript(`
    const list = document.querySelector(${JSON.stringify(LIST)});
    return list ? [...list.querySelectorAll(".cm-completionLabel")].map((label) => label.textContent) : null;`);

describe("the store's limits in the real window", { skip: !fixture || !keyring }, () => {
  const postgres = { ...fixture, SORVEL_TEST_PG_DATABASE: DATABASE };
  let admin;
  let client;
  let app;
  let driver;
  let projectsFile;

  /** The saved workspace, once the file holds what `ready` looks for. */
  const saved = (what, ready) =>
    waitFor(what, () => {
      if (!existsSync(projectsFile)) return false;
      const workspace = JSON.parse(readFileSync(projectsFile, "utf8"));
      return ready(workspace) && workspace;
    }, 60000);
  const project = (workspace) => workspace.projects.find((entry) => entry.id === workspace.activeProjectId);

  before(async () => {
    admin = fixtureClient();
    await admin.connect();
    await admin.query(`DROP DATABASE IF EXISTS ${DATABASE}`);
    await admin.query(`CREATE DATABASE ${DATABASE}`);
    client = fixtureClient(postgres);
    await client.connect();
    await client.query(`CREATE SCHEMA ${SCHEMA}`);
    for (let first = 1; first <= TABLES; first += BATCH) {
      await client.query(
        `DO $$ BEGIN FOR i IN ${first}..${first + BATCH - 1} LOOP EXECUTE format('CREATE TABLE ${SCHEMA}.t%s (id integer)', i); END LOOP; END $$`,
      );
    }
    const home = newHome();
    projectsFile = join(home, ".local", "share", "local.sorvel.postgres", "projects.json");
    app = await startSorvel({ home, env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS } });
    driver = app.driver;
    await connectFixture(driver, client, postgres);
  });

  after(async () => {
    await app?.stop();
    await client?.end().catch(() => {});
    await admin?.query(`DROP DATABASE IF EXISTS ${DATABASE} WITH (FORCE)`).catch(() => {});
    await admin?.end().catch(() => {});
  });

  it("loads and completes a catalog of 25,000 tables, shows it in the explorer, and saves the project without it", async () => {
    // Completion offers the schema's tables once the console's catalog has arrived.
    await typeSql(driver, `SELECT * FROM ${SCHEMA}.t2499`);
    const labels = await waitFor("a table of the wide schema in the completion list", async () => {
      const shown = await completionLabels(driver);
      if (shown?.includes("t24999")) return shown;
      await press(driver, [Key.CONTROL], Key.SPACE);
      return false;
    }, 120000);
    assert.ok(labels.includes("t2499"));
    await screenshot(app, "store-limits-completion");
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    // The explorer shows the catalog the window holds.
    await waitFor("the wide schema in the explorer", async () => {
      const rows = await driver.executeScript(`
        return [...document.querySelectorAll('.explorer-tree [role="treeitem"]')].map((row) => ({
          label: row.querySelector('.explorer-label')?.textContent, expanded: row.getAttribute('aria-expanded'),
          source: row.classList.contains('explorer-source'), key: row.dataset.key }));`);
      if (rows.some((row) => row.label === SCHEMA)) return true;
      const source = rows.find((row) => row.source && row.expanded === "false");
      if (source) {
        const element = await driver.findElement(By.css(`.explorer-tree [role="treeitem"][data-key="${source.key}"] .explorer-label`));
        await element.click();
        await driver.switchTo().activeElement().sendKeys(Key.ARROW_RIGHT);
      }
      return false;
    }, 60000);
    await screenshot(app, "store-limits-explorer");

    // Autosave goes on: a later edit reaches the file, which keeps the data source but not its oversized catalog.
    const marker = `SELECT 'saved after the wide catalog' FROM ${SCHEMA}.t1`;
    await typeSql(driver, marker);
    const workspace = await saved("the edit in projects.json", (written) => project(written)?.tabs.some((tab) => tab.sql === marker));
    const source = project(workspace).profiles.find((profile) => profile.config.database === DATABASE);
    assert.ok(source, "the data source is saved");
    assert.equal(project(workspace).schemaCache?.[source.id], undefined, "the oversized catalog stays out of the project");
    assert.ok(statSync(projectsFile).size < 8 * 1024 * 1024, "projects.json stays small");
    assert.equal(await saveFailure(driver), "");
    assert.ok(!(await statusText(driver)).includes(SAVE_FAILED));
  });

  it("refuses 3 MiB pasted into a console with a sentence, and the tab keeps its text", async () => {
    const before = "SELECT 'kept';";
    await typeSql(driver, before);
    const copied = await app.call("copy_text", { text: `SELECT '${"x".repeat(3 * 1024 * 1024)}';` });
    assert.equal(copied.ok, true, JSON.stringify(copied).slice(0, 200));
    await (await editorContent(driver)).click();
    await press(driver, [Key.CONTROL], Key.END);
    await press(driver, [Key.CONTROL], "v");
    await waitFor("the size sentence", async () => (await statusText(driver)) === TOO_LARGE);
    assert.equal(await editorText(driver), before);
    await screenshot(app, "store-limits-paste-refused");
    // The tab still saves, with the text it kept.
    await typeSql(driver, "SELECT 'after the refused paste';");
    await saved("the tab after the refused paste", (written) => project(written)?.tabs.some((tab) => tab.sql === "SELECT 'after the refused paste';"));
    assert.equal(await saveFailure(driver), "");
  });

  it("stops 300 new consoles at the 256th with the store's sentence, and the project still saves", async () => {
    await (await editorContent(driver)).click();
    // 300 asks for a new console, each by its shortcut.
    for (let ask = 0; ask < 300; ask += 1) await press(driver, [Key.CONTROL], "n");
    await waitFor("the tab limit's sentence", async () => (await statusText(driver)) === TAB_LIMIT, 60000);
    assert.equal(await tabCount(driver), 256);
    await screenshot(app, "store-limits-256-tabs");
    const workspace = await saved("256 tabs in projects.json", (written) => project(written)?.tabs.length === 256);
    assert.ok(statSync(projectsFile).size < 32 * 1024 * 1024);
    assert.equal(project(workspace).tabs.length, 256);
    assert.equal(await saveFailure(driver), "");
  });
});
