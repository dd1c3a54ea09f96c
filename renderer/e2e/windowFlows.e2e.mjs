// Window flows of the real application against the PostgreSQL fixture: the result-tab keys in the results panel
// (Ctrl+Tab through the results and the output, Ctrl+W closing one result and not the console), Query History newest
// first, the loading line of Go to Declaration while PostgreSQL holds the definition back, and renames: a pinned
// result keeps its new name after Sorvel is closed and started again (and, its data source deleted, offers no Load
// Result), and the explorer's "Rename" on a data source opens the rename dialog and renames it. Last, a definition
// that waits in the Data Sources dialog because the password its linked source gave was refused goes on as that
// definition once the dialog connects, not as a connection of the console.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { chooseFromMenubar, editorContent, enabledButton, fixtureClient, press, pressConnect, statusText, typeSql, waitFor, WAIT } from "./console.mjs";
import { chooseFromMenu, fixtureSource, rowNamed, waitForLabels, workbenchReady } from "./explorerTree.mjs";
import {
  countElements,
  dismissGettingStarted,
  enabled,
  located,
  locatedWhen,
  newHome,
  screenshot,
  screenshotIfFailed,
  serviceEnvironment,
  startSorvel,
  textContains,
  textIs,
} from "./harness.mjs";

const fixture = serviceEnvironment("postgres");
const keyring = serviceEnvironment("secret-service");
const SOURCE = { id: "local:flows", name: "Flows" };
const SCHEMA = "flows_e2e";
// A role of its own for the last case, whose password changes on the server while Sorvel waits.
const READER = "flows_e2e_reader";
const SOURCE_GONE = "The original data source is no longer available. Restore it before loading this pinned result.";

const dataFolder = (home) => join(home, ".local", "share", "local.sorvel.postgres");

/** One project whose console "Query 1" is bound to the fixture's data source, its password from the environment. */
function seed(home) {
  const tab = { id: "flows-tab", name: "Query 1", sql: "", savedSql: "", path: null, dataSourceId: SOURCE.id, schemaName: null };
  const project = { id: "flows", name: "Flows", profiles: [fixtureSource(SOURCE.id, SOURCE.name, fixture)], tabs: [tab], activeTabId: tab.id, history: [] };
  mkdirSync(dataFolder(home), { recursive: true });
  writeFileSync(join(dataFolder(home), "projects.json"), JSON.stringify({ version: 1, activeProjectId: project.id, projects: [project] }));
}

const savedProject = (home) => JSON.parse(readFileSync(join(dataFolder(home), "projects.json"), "utf8")).projects[0];

/** The result tabs of the active console: labels in order, the selected one and the focused one. */
const resultTabs = (driver) =>
  driver.executeScript(`
    const tabs = [...document.querySelectorAll('[role="tablist"][aria-label="Query results"] [role="tab"]')];
    const label = (tab) => tab.getAttribute("aria-label") ?? tab.textContent.trim();
    return {
      labels: tabs.map(label),
      selected: label(tabs.find((tab) => tab.getAttribute("aria-selected") === "true") ?? { getAttribute: () => null, textContent: "" }) || null,
      focused: tabs.includes(document.activeElement) ? label(document.activeElement) : null,
    };`);

const consoleTabs = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[role="tablist"][aria-label="SQL files"] [role="tab"]')].map((tab) => tab.getAttribute("aria-label"))`);

const caret = (driver) => driver.executeScript('return document.querySelector(".caret-position")?.textContent ?? ""');

async function resultsAre(driver, what, expected) {
  let seen = null;
  await waitFor(what, async () => {
    seen = await resultTabs(driver);
    return Object.entries(expected).every(([key, value]) => JSON.stringify(seen[key]) === JSON.stringify(value));
  }).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(seen)}`));
}

async function resultMenu(driver, label, item) {
  const tab = await driver.wait(located(By.css(`[role="tablist"][aria-label="Query results"] [role="tab"][aria-label="${label}"]`)), WAIT);
  await driver.actions().contextClick(tab).perform();
  await driver.wait(locatedWhen(By.css(`[role="menu"][aria-label="Result tab actions"] button[aria-label="${item}"]`), enabled), WAIT).click();
}

async function rename(driver, title, name) {
  const field = await driver.wait(located(By.css(`form[role="dialog"][aria-label="${title}"] input`)), WAIT);
  await waitFor("the name field to have focus", () => driver.executeScript("return document.activeElement === arguments[0]", field));
  await press(driver, [Key.CONTROL], "a");
  await driver.actions().sendKeys(name).perform();
  await waitFor("the typed name", async () => (await field.getAttribute("value")) === name);
  await driver.actions().sendKeys(Key.ENTER).perform();
  await waitFor("the rename dialog to close", async () => (await countElements(driver, By.css(`form[aria-label="${title}"]`))) === 0);
}

describe("window flows against the PostgreSQL fixture", { skip: !fixture || !keyring }, () => {
  const client = fixture ? fixtureClient(fixture) : null;
  const home = newHome("sorvel-e2e-window-flows-");
  const env = { DBUS_SESSION_BUS_ADDRESS: keyring?.DBUS_SESSION_BUS_ADDRESS, SORVEL_E2E_PASSWORD: fixture?.SORVEL_TEST_PG_PASSWORD };
  let app;

  before(async () => {
    await client.connect();
    await client.query(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE`);
    await client.query(`CREATE SCHEMA ${SCHEMA}`);
    await client.query(`CREATE TABLE ${SCHEMA}.orders (id integer PRIMARY KEY, total numeric NOT NULL)`);
    await client.query(`CREATE VIEW ${SCHEMA}.order_totals AS SELECT sum(total) AS total FROM ${SCHEMA}.orders`);
    await client.query(`DROP ROLE IF EXISTS ${READER}`);
    await client.query(`CREATE ROLE ${READER} LOGIN PASSWORD 'first-secret'`);
    await client.query(`GRANT USAGE ON SCHEMA ${SCHEMA} TO ${READER}`);
    await client.query(`GRANT SELECT ON ALL TABLES IN SCHEMA ${SCHEMA} TO ${READER}`);
    seed(home);
    app = await startSorvel({ home, env });
    await workbenchReady(app.driver);
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "window-flows", t);
  });

  after(async () => {
    await app?.stop();
    if (client) {
      await client.query(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE`).catch(() => {});
      await client.query(`DROP ROLE IF EXISTS ${READER}`).catch(() => {});
      await client.end();
    }
  });

  it("in the results panel Ctrl+Tab cycles the results and the output, and Ctrl+W closes a result, not the console", async () => {
    const { driver } = app;
    await typeSql(driver, "SELECT 1 AS first_value; SELECT 2 AS second_value;");
    await (await enabledButton(driver, "Run all statements")).click();
    await resultsAre(driver, "the run's two results", { labels: ["Output", "Result 1", "Result 1-2"], selected: "Result 1" });

    // Focus in the results panel: the keys move through [output, each result], wrapping, and focus follows.
    await driver.findElement(By.css('[role="tab"][aria-label="Result 1"]')).click();
    await resultsAre(driver, "focus on the first result", { focused: "Result 1" });
    await press(driver, [Key.CONTROL], Key.TAB);
    await resultsAre(driver, "Ctrl+Tab to the second result", { selected: "Result 1-2", focused: "Result 1-2" });
    await screenshot(app, "window-flows-01-ctrl-tab-second-result");
    await press(driver, [Key.CONTROL], Key.TAB);
    await resultsAre(driver, "Ctrl+Tab on to the output", { selected: "Output", focused: "Output" });
    await press(driver, [Key.CONTROL], Key.TAB);
    await resultsAre(driver, "Ctrl+Tab round to the first result", { selected: "Result 1", focused: "Result 1" });
    await press(driver, [Key.CONTROL, Key.SHIFT], Key.TAB);
    await resultsAre(driver, "Ctrl+Shift+Tab back to the output", { selected: "Output", focused: "Output" });
    // The native menu's Next Tab acts the same way from there.
    await driver.executeScript('window.__SORVEL_IPC__.emit("menu-action", "navigate.nextTab")');
    await resultsAre(driver, "the native menu's next tab", { selected: "Result 1", focused: "Result 1" });
    assert.deepEqual(await consoleTabs(driver), ["Query 1.sql"], "the console tabs stay as they were");
    // The same id by key within 150 ms of the native menu's counts as the same press (an accelerator fires both).
    await new Promise((done) => setTimeout(done, 200));

    // Ctrl+W closes the selected result; the console stays open.
    await press(driver, [Key.CONTROL], Key.TAB);
    await resultsAre(driver, "the second result selected", { selected: "Result 1-2", focused: "Result 1-2" });
    await press(driver, [Key.CONTROL], "w");
    await resultsAre(driver, "the second result closed", { labels: ["Output", "Result 1"], selected: "Result 1" });
    assert.deepEqual(await consoleTabs(driver), ["Query 1.sql"], "Ctrl+W left the console open");
    await screenshot(app, "window-flows-02-ctrl-w-closed-result");
    // File › Close Tab from the window's menubar acts where the focus was: the result.
    await driver.findElement(By.css('[role="tab"][aria-label="Result 1"]')).click();
    await chooseFromMenubar(driver, "File", ["Close Tab"]);
    await resultsAre(driver, "the first result closed from the menubar", { labels: ["Output"], selected: "Output" });
    assert.deepEqual(await consoleTabs(driver), ["Query 1.sql"], "the menubar's Close Tab left the console open");
  });

  it("Query History lists the newest run first", async () => {
    const { driver } = app;
    await typeSql(driver, "SELECT 3 AS third_value;");
    await press(driver, [Key.CONTROL], Key.ENTER);
    await resultsAre(driver, "the third run's result", { selected: "Result 2" });
    await (await editorContent(driver)).click();
    await press(driver, [Key.CONTROL], "2");
    const history = () => driver.executeScript('return [...document.querySelectorAll(".history-list .history-entry code")].map((code) => code.textContent)');
    let entries = [];
    await waitFor("the history", async () => (entries = await history()).length === 2).catch((error) =>
      assert.fail(`${error.message}: ${JSON.stringify(entries)}`),
    );
    assert.deepEqual(entries, ["SELECT 3 AS third_value;", "SELECT 1 AS first_value; SELECT 2 AS second_value;"]);
    await screenshot(app, "window-flows-03-history-newest-first");
    await press(driver, [Key.CONTROL], "1");
    await driver.wait(located(By.css('.explorer-tree [role="treeitem"]')), WAIT);
  });

  it("Go to Declaration shows that it is loading the definition while PostgreSQL holds it back", async () => {
    const { driver } = app;
    await typeSql(driver, `SELECT total FROM ${SCHEMA}.order_totals;`, "order_to");
    // The view's text needs a lock on its table: another session holding the table keeps the definition waiting.
    const holder = fixtureClient(fixture);
    await holder.connect();
    try {
      await holder.query("BEGIN");
      await holder.query(`LOCK TABLE ${SCHEMA}.orders IN ACCESS EXCLUSIVE MODE`);
      await press(driver, [Key.CONTROL], "b");
      await driver.wait(locatedWhen(By.css('.definition-loading[role="status"]'), textIs("Loading database definition…")), WAIT);
      await screenshot(app, "window-flows-04-definition-loading");
      await holder.query("COMMIT");
    } finally {
      await holder.end();
    }
    await waitFor("the view's definition", async () => (await countElements(driver, By.css(".definition-source-banner"))) === 1);
    await waitFor("the loading line to go", async () => (await countElements(driver, By.css(".definition-loading"))) === 0);
    const labels = await consoleTabs(driver);
    assert.equal(labels.length, 2, `a definition tab beside the console: ${JSON.stringify(labels)}`);
    await screenshot(app, "window-flows-05-definition-shown");

    // The caret put elsewhere after the jump stays there across a visit to another tab: the jump is not made again.
    const definitionTab = labels.find((label) => label !== "Query 1.sql");
    const chooseTab = (label) =>
      driver.executeScript(`[...document.querySelectorAll('[role="tablist"][aria-label="SQL files"] [role="tab"]')].find((tab) => tab.getAttribute("aria-label") === arguments[0])?.click()`, label);
    const jump = await caret(driver);
    await (await editorContent(driver)).click();
    await press(driver, [Key.CONTROL], Key.END);
    let moved = "";
    await waitFor("the caret away from the jump", async () => (moved = await caret(driver)) !== jump && moved !== "");
    await chooseTab("Query 1.sql");
    await waitFor("the console in front", async () => (await countElements(driver, By.css(".definition-source-banner"))) === 0);
    await chooseTab(definitionTab);
    await waitFor("the definition in front", async () => (await countElements(driver, By.css(".definition-source-banner"))) === 1);
    await new Promise((done) => setTimeout(done, 300));
    assert.equal(await caret(driver), moved, `the caret went back to the jump (${jump})`);

    // A definition is the database's DDL, not a console: its tab's Duplicate entries open nothing.
    for (const item of ["Duplicate Console", "Duplicate with Independent Session"]) {
      const shown = await driver.wait(located(By.css('[role="tablist"][aria-label="SQL files"] [role="tab"][aria-selected="true"]')), WAIT);
      await driver.actions().contextClick(shown).perform();
      await driver.wait(locatedWhen(By.css(`[role="menu"][aria-label="Editor tab actions"] button[aria-label="${item}"]`), enabled), WAIT).click();
      await waitFor("the tab menu to close", async () => (await countElements(driver, By.css('[role="menu"][aria-label="Editor tab actions"]'))) === 0);
      await new Promise((done) => setTimeout(done, 300));
      assert.deepEqual(await consoleTabs(driver), labels, `${item} on a definition tab`);
    }

    // Back to the console for the next case.
    await driver.executeScript(`[...document.querySelectorAll('[role="tablist"][aria-label="SQL files"] [role="tab"]')].find((tab) => tab.getAttribute("aria-label") === "Query 1.sql")?.click()`);
    await waitFor("the console in front", async () => (await countElements(driver, By.css(".definition-source-banner"))) === 0);

    // With nothing selected the editor's menu reaches the console's data source.
    await driver.actions().contextClick(await editorContent(driver)).perform();
    await driver.wait(locatedWhen(By.css('[role="menu"][aria-label="SQL editor actions"] button[aria-label="Choose Data Source…"]'), enabled), WAIT).click();
    const sourceMenu = () => driver.executeScript('return document.querySelector(\'.editor-toolbar button[aria-label="Choose data source"]\')?.getAttribute("aria-expanded")');
    await waitFor("the data-source menu", async () => (await sourceMenu()) === "true");
    await screenshot(app, "window-flows-06-editor-menu-data-source");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the data-source menu to close", async () => (await sourceMenu()) === "false");
  });

  it("a pinned result renamed keeps its name after Sorvel starts again; the explorer's Rename renames a data source", async () => {
    let { driver } = app;
    // (After a context click WebKit's driver types without Shift: the text is lower case.)
    await typeSql(driver, "select 42 as answer;");
    await press(driver, [Key.CONTROL], Key.ENTER);
    await resultsAre(driver, "the answer's result", { selected: "Result 3" });
    await resultMenu(driver, "Result 3", "Pin Tab");
    await waitFor("the pin mark", async () => (await countElements(driver, By.css('[role="tab"][aria-label="Result 3"] [aria-label="Pinned result"]'))) === 1);
    await resultMenu(driver, "Result 3", "Rename Tab");
    await rename(driver, "Rename 'Result 3' Tab", "answers");
    await resultsAre(driver, "the renamed result", { selected: "answers" });
    await screenshot(app, "window-flows-07-result-renamed");

    // The explorer's Rename opens the rename dialog, not the Data Sources dialog.
    await chooseFromMenu(driver, await rowNamed(driver, SOURCE.name, "source"), ["Rename"]);
    await driver.wait(located(By.css('form[role="dialog"][aria-label="Rename Data Source"]')), WAIT);
    assert.equal(await countElements(driver, By.css(".connection-form")), 0, "the Data Sources dialog stays closed");
    await screenshot(app, "window-flows-08-rename-data-source");
    await rename(driver, "Rename Data Source", "flows reporting");
    await waitForLabels(driver, ["flows reporting"], [SOURCE.name]);

    // Both names are written to the project; Sorvel then starts again on it.
    await waitFor("the saved names", () => {
      const project = savedProject(home);
      return project.tabs[0].pinnedResultRecipes?.some((recipe) => recipe.title === "answers") && project.profiles[0].config.name === "flows reporting";
    });
    await app.stop();
    app = await startSorvel({ home, env });
    driver = app.driver;
    await workbenchReady(driver);
    await waitForLabels(driver, ["flows reporting"]);
    await resultsAre(driver, "the pinned result under its new name", { labels: ["Output", "answers"] });
    await screenshot(app, "window-flows-09-renamed-after-restart");
  });

  it("a pinned result whose data source was deleted offers no Load Result and says why", async () => {
    // A table's paged result, pinned: one that Load Result can run again while its data source is there.
    const { driver: before } = app;
    await typeSql(before, `select id, total from ${SCHEMA}.orders;`);
    await press(before, [Key.CONTROL], Key.ENTER);
    let ran = null;
    await waitFor("the table's result", async () => {
      ran = await resultTabs(before);
      return ran.labels.length === 3 && !["Output", "answers"].includes(ran.selected);
    });
    await resultMenu(before, ran.selected, "Pin Tab");
    await resultMenu(before, ran.selected, "Rename Tab");
    await rename(before, `Rename '${ran.selected}' Tab`, "orders");
    await waitFor("the pinned table result to be saved", () =>
      savedProject(home).tabs[0].pinnedResultRecipes?.some((recipe) => recipe.title === "orders" && recipe.spec),
    );

    // The saved project with its data source deleted: the console is unbound, the pinned results still name the source.
    const workspace = JSON.parse(readFileSync(join(dataFolder(home), "projects.json"), "utf8"));
    const project = workspace.projects[0];
    project.profiles = [];
    project.schemaCache = {};
    project.tabs[0] = { ...project.tabs[0], dataSourceId: null, schemaName: null };
    const gone = newHome("sorvel-e2e-window-flows-source-gone-");
    mkdirSync(dataFolder(gone), { recursive: true });
    writeFileSync(join(dataFolder(gone), "projects.json"), JSON.stringify(workspace));
    await app.stop();
    app = await startSorvel({ home: gone, env });
    const { driver } = app;
    await dismissGettingStarted(driver);
    await driver.wait(located(By.css('[role="tablist"][aria-label="Query results"] [role="tab"][aria-label="orders"]')), WAIT).click();
    const placeholder = await driver.wait(locatedWhen(By.css(".pinned-placeholder"), textContains(SOURCE_GONE)), WAIT);
    const button = (label) => placeholder.findElement(By.xpath(`.//button[normalize-space()="${label}"]`));
    assert.equal(await (await button("Load Result")).isEnabled(), false, "Load Result cannot work without the source");
    assert.equal(await (await button("Open Original SQL")).isEnabled(), true);
    await screenshot(app, "window-flows-09b-pinned-result-source-gone");
  });

  it("a definition waiting in the Data Sources dialog after its linked password was refused resumes as the definition", async () => {
    // The same project and cached catalog, signing in as a role whose password the environment gives wrong.
    await app.stop();
    const bare = newHome("sorvel-e2e-window-flows-waiting-");
    const workspace = JSON.parse(readFileSync(join(dataFolder(home), "projects.json"), "utf8"));
    const project = workspace.projects[0];
    project.profiles[0].config.user = READER;
    for (const entry of Object.values(project.schemaCache)) entry.target = JSON.stringify({ ...JSON.parse(entry.target), user: READER });
    mkdirSync(dataFolder(bare), { recursive: true });
    writeFileSync(join(dataFolder(bare), "projects.json"), JSON.stringify(workspace));
    app = await startSorvel({ home: bare, env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS, SORVEL_E2E_PASSWORD: "second-secret" } });
    const { driver } = app;
    await workbenchReady(driver);
    await typeSql(driver, `select total from ${SCHEMA}.order_totals;`, "order_to");
    await press(driver, [Key.CONTROL], "b");
    // PostgreSQL refuses the linked source's password: the Data Sources dialog opens on the source with the failure.
    await driver.wait(locatedWhen(By.css("section.connection-manager"), textContains("password authentication failed")), WAIT);
    await screenshot(app, "window-flows-10-definition-waits-in-data-sources");
    // The password is put right where it is kept (here: on the server); Connect then goes on with the definition.
    await client.query(`ALTER ROLE ${READER} PASSWORD 'second-secret'`);
    await pressConnect(driver);
    await waitFor("the dialog to close", async () => (await countElements(driver, By.css(".connection-form"))) === 0);
    await waitFor("the view's definition", async () => (await countElements(driver, By.css(".definition-source-banner"))) === 1);
    assert.equal((await consoleTabs(driver)).length, 2, "the definition opened beside the console");
    // Resumed as the definition: the console itself was not connected.
    const status = await statusText(driver);
    assert.match(status, /Not connected/);
    await waitFor("the source's failure to leave the explorer", async () =>
      !(await driver.executeScript('return document.querySelector(".explorer-tree")?.textContent ?? ""')).includes("password authentication failed"),
    );
    await screenshot(app, "window-flows-11-waiting-definition-resumed");
  });
});
