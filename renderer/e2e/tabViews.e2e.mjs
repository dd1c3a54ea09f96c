// Tabs and their results through the real window with real X keys: Ctrl+Tab, the Window menu's tab entries and the
// tab chosen after a close each show that tab's own result view; the editor tab strip walks with the arrow keys and
// keeps the focus; a Go to Declaration jump is not applied again when its tab comes back.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { chooseFromMenubar, editorContent, enabledButton, fixtureClient, press, typeSql, waitFor, WAIT } from "./console.mjs";
import { focusWindow, windowsOf, xdotool } from "./desktop.mjs";
import { fixtureSource, workbenchReady } from "./explorerTree.mjs";
import { enabled, locatedWhen, newHome, screenshot, screenshotIfFailed, serviceEnvironment, startSorvel } from "./harness.mjs";

const fixture = serviceEnvironment("postgres");
const keyring = serviceEnvironment("secret-service");
const SOURCE = { id: "local:tab-views", name: "Tab Views" };
const SCHEMA = "tab_views_e2e";

function seed(home) {
  const tab = { id: "views-tab", name: "Query 1", sql: "", savedSql: "", path: null, dataSourceId: SOURCE.id, schemaName: null };
  const project = { id: "views", name: "Views", profiles: [fixtureSource(SOURCE.id, SOURCE.name, fixture)], tabs: [tab], activeTabId: tab.id, history: [] };
  const folder = join(home, ".local", "share", "local.sorvel.postgres");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "projects.json"), JSON.stringify({ version: 1, activeProjectId: project.id, projects: [project] }));
}

/** The SQL files strip: its labels, the selected tab and the focused one. */
const strip = (driver) =>
  driver.executeScript(`
    const tabs = [...document.querySelectorAll('[role="tablist"][aria-label="SQL files"] [role="tab"]')];
    return {
      labels: tabs.map((tab) => tab.getAttribute("aria-label")),
      selected: tabs.find((tab) => tab.getAttribute("aria-selected") === "true")?.getAttribute("aria-label") ?? null,
      focused: tabs.includes(document.activeElement) ? document.activeElement.getAttribute("aria-label") : null,
    };`);

/** The selected result tab of the active console. */
const resultView = (driver) =>
  driver.executeScript(`
    const tab = document.querySelector('[role="tablist"][aria-label="Query results"] [role="tab"][aria-selected="true"]');
    return tab ? tab.getAttribute("aria-label") ?? tab.textContent.trim() : null;`);

const caretFrom = (driver) =>
  driver.executeScript(`
    const content = document.querySelector(".cm-content");
    return (content?.cmTile ?? content?.cmView)?.view?.state.selection.main.from ?? null;`);

async function shows(driver, what, console, view) {
  let seen = null;
  await waitFor(what, async () => {
    seen = { ...(await strip(driver)), view: await resultView(driver) };
    return seen.selected === console && seen.view === view;
  }).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(seen)}`));
}

describe("tabs show their own results", { skip: !fixture || !keyring }, () => {
  const client = fixture ? fixtureClient(fixture) : null;
  const home = newHome("sorvel-e2e-tab-views-");
  const env = { DBUS_SESSION_BUS_ADDRESS: keyring?.DBUS_SESSION_BUS_ADDRESS, SORVEL_E2E_PASSWORD: fixture?.SORVEL_TEST_PG_PASSWORD };
  let app;
  let driver;
  let xWindow;
  let third;

  /** Real keys from the X server to the window, the page's focus where the test left it; several are space-separated. */
  const xkey = async (keys) => {
    await focusWindow(xWindow);
    xdotool("key", "--clearmodifiers", ...keys.split(" "));
  };
  const chooseConsole = (label) =>
    driver.executeScript(`[...document.querySelectorAll('[role="tablist"][aria-label="SQL files"] [role="tab"]')].find((tab) => tab.getAttribute("aria-label") === arguments[0])?.click()`, label);
  // The Output tab, named by its text alone, of the console in front.
  const chooseOutput = async () => {
    const tabs = await driver.findElements(By.xpath('//div[@role="tablist"][@aria-label="Query results"]//button[@role="tab"][normalize-space()="Output"]'));
    const shown = [];
    for (const tab of tabs) if (await tab.isDisplayed()) shown.push(tab);
    assert.equal(shown.length, 1, "one Output tab in front");
    await shown[0].click();
  };
  const runInEditor = async () => {
    await (await editorContent(driver)).click();
    await xkey("ctrl+Return");
  };

  before(async () => {
    await client.connect();
    await client.query(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE`);
    await client.query(`CREATE SCHEMA ${SCHEMA}`);
    await client.query(`CREATE TABLE ${SCHEMA}.wide (id integer PRIMARY KEY, pad text NOT NULL)`);
    await client.query(`INSERT INTO ${SCHEMA}.wide SELECT g, repeat(md5(g::text), 8) FROM generate_series(1, 5000) g`);
    seed(home);
    app = await startSorvel({ home, env });
    driver = app.driver;
    await workbenchReady(driver);
    [xWindow] = await waitFor("the window on the X server", () => {
      const found = windowsOf(app.pid());
      return found.length > 0 && found;
    });
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "tab-views", t);
  });

  after(async () => {
    await app?.stop();
    if (client) {
      await client.query(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE`).catch(() => {});
      await client.end();
    }
  });

  it("Ctrl+Tab, the Window menu and a close each bring a tab with its own result view", async () => {
    // The results panel shows once a console has run: Query 1 runs, then is left on its Output tab.
    await chooseConsole("Query 1.sql");
    await typeSql(driver, "SELECT 1 AS one;");
    await runInEditor();
    await shows(driver, "Query 1 on its result", "Query 1.sql", "Result 1");
    await chooseOutput();
    await shows(driver, "Query 1 on its output", "Query 1.sql", "Output");
    await (await enabledButton(driver, "New query")).click();
    await waitFor("Query 2 in front", async () => (await strip(driver)).selected === "Query 2.sql");
    await typeSql(driver, "SELECT 2 AS two;");
    await runInEditor();
    await shows(driver, "Query 2 on its result", "Query 2.sql", "Result 1");

    const own = { "Query 1.sql": "Output", "Query 2.sql": "Result 1" };
    for (const to of ["Query 1.sql", "Query 2.sql", "Query 1.sql"]) {
      await (await editorContent(driver)).click();
      await xkey("ctrl+Tab");
      await shows(driver, `Ctrl+Tab to ${to}`, to, own[to]);
    }
    await screenshot(app, "tab-views-01-ctrl-tab-own-result");

    await chooseFromMenubar(driver, "Window", ["Query 2.sql"]);
    await shows(driver, "the Window menu's Query 2", "Query 2.sql", "Result 1");
    await chooseFromMenubar(driver, "Window", ["Query 1.sql"]);
    await shows(driver, "the Window menu's Query 1", "Query 1.sql", "Output");
    await screenshot(app, "tab-views-02-window-menu-own-result");

    // A third console, on its output, closed from the keyboard: the tab chosen in its place shows its own view.
    await (await enabledButton(driver, "New query")).click();
    await waitFor("Query 3 in front", async () => (await strip(driver)).selected === "Query 3.sql");
    await typeSql(driver, "SELECT 3 AS three;");
    await runInEditor();
    await shows(driver, "Query 3 on its result", "Query 3.sql", "Result 1");
    await chooseOutput();
    await shows(driver, "Query 3 on its output", "Query 3.sql", "Output");
    await (await editorContent(driver)).click();
    await xkey("ctrl+F4");
    // Its typed SQL was never saved: the close asks, and the typed text is discarded.
    await (await driver.wait(locatedWhen(By.xpath("//button[normalize-space()='Discard']"), enabled), WAIT)).click();
    await waitFor("Query 3 closed", async () => !(await strip(driver)).labels.includes("Query 3.sql"));
    const chosen = (await strip(driver)).selected;
    assert.ok(chosen in own, `a remaining console is chosen: ${chosen}`);
    await shows(driver, `${chosen} chosen after the close`, chosen, own[chosen]);
    await screenshot(app, "tab-views-03-after-close-own-result");
  });

  it("the arrow keys walk the editor tab strip and the focus stays on it", async () => {
    await (await enabledButton(driver, "New query")).click();
    await waitFor("a third console", async () => (await strip(driver)).labels.length === 3);
    third = (await strip(driver)).selected;
    await chooseConsole("Query 1.sql");
    await driver.executeScript(`[...document.querySelectorAll('[role="tablist"][aria-label="SQL files"] [role="tab"]')].find((tab) => tab.getAttribute("aria-label") === "Query 1.sql")?.focus()`);
    const { labels } = await strip(driver);
    for (const [key, step] of [["Right", 1], ["Right", 1], ["Left", -1], ["Left", -1]]) {
      const from = labels.indexOf((await strip(driver)).selected);
      const to = labels[(from + step + labels.length) % labels.length];
      await xkey(key);
      let seen = null;
      await waitFor(`${to} chosen and focused from the keyboard`, async () => {
        seen = await strip(driver);
        return seen.selected === to && seen.focused === to;
      }).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(seen)}`));
    }
    await screenshot(app, "tab-views-04-strip-arrow-keys");
  });

  it("a Go to Declaration jump is not applied again when its tab comes back", async () => {
    const sql = "WITH picked AS (SELECT 1 AS one) SELECT one FROM picked";
    await chooseConsole("Query 1.sql");
    await typeSql(driver, sql);
    // The caret inside the second "picked", then Go to Declaration: the common table expression's name.
    await press(driver, [Key.CONTROL], Key.END);
    await xkey("Left Left");
    await waitFor("the caret in the reference", async () => (await caretFrom(driver)) === sql.length - 2);
    await xkey("ctrl+b");
    const target = sql.indexOf("picked");
    await waitFor("the jump to the declaration", async () => (await caretFrom(driver)) === target);
    await xkey("ctrl+End");
    await waitFor("the caret moved on", async () => (await caretFrom(driver)) === sql.length);
    await chooseConsole("Query 2.sql");
    await waitFor("Query 2 in front", async () => (await strip(driver)).selected === "Query 2.sql");
    await (await editorContent(driver)).click();
    await xkey("ctrl+Tab");
    await waitFor("the third console in front", async () => (await strip(driver)).selected === third);
    await chooseFromMenubar(driver, "Window", ["Query 1.sql"]);
    await waitFor("Query 1 back in front", async () => (await strip(driver)).selected === "Query 1.sql");
    // Back in its tab: the caret is where the user left it, never the old jump's target.
    for (let look = 0; look < 5; look += 1) {
      assert.notEqual(await caretFrom(driver), target, "the declaration jump came back with its tab");
      await driver.sleep(100);
    }
    await screenshot(app, "tab-views-05-no-old-jump");
  });
});
