// Tabs and their results through the real window with real X keys: Ctrl+Tab, the Window menu's tab entries and the
// tab chosen after a close each show that tab's own result view; the editor tab strip walks with the arrow keys and
// keeps the focus; a Go to Declaration jump is not applied again when its tab comes back. Then the results the window
// keeps: after twenty runs of a 5,000-row SELECT the page still references at most a bounded few of them, and the
// native side holds only the result a tab shows.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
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
// Of the twenty results shown one after the other, how many the page may still reference once its garbage is
// collected: the shown one, the one the previous render of the result tabs still names until their next render, and
// one spare for a value the collector finds conservatively on a stack. Any result the page kept would add one a run.
const RESULTS_STILL_REFERENCED = 3;
const RUNS = 20;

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

/**
 * Registers a weak reference to the rows of the result the grid shows, found through the page's React tree (the
 * grid's props), so that the test can later ask which of the shown results are still alive; notes the shown
 * result's retained id.
 */
const WATCH_SHOWN_ROWS = `
  const container = document.getElementById("root");
  const key = Object.keys(container).find((name) => name.startsWith("__reactContainer$"));
  const shown = new Set();
  for (const stack = [container[key].stateNode.current]; stack.length > 0; ) {
    const fiber = stack.pop();
    if (!fiber) continue;
    const props = fiber.memoizedProps;
    if (props && typeof props.sessionId === "string" && Array.isArray(props.statement?.rows)) shown.add(props.statement);
    stack.push(fiber.child, fiber.sibling);
  }
  window.__shownRows = window.__shownRows ?? [];
  for (const statement of shown) {
    window.__shownRows.push(new WeakRef(statement.rows));
    window.__shownResultId = statement.edit?.resultId ?? null;
  }
  return shown.size;`;

/**
 * Allocates and drops about 100 MB so that the collector runs a full collection, then names the runs (from 1) whose
 * rows are still alive.
 */
const COLLECT_AND_LIST_ALIVE = `
  let junk = null;
  for (let i = 0; i < 40; i += 1) junk = Array.from({ length: 50000 }, (_, j) => "garbage " + i + " " + j);
  junk = null;
  return window.__shownRows.flatMap((ref, at) => (ref.deref() ? [at + 1] : []));`;

/** The resident and anonymous memory in KiB of this instance's web processes (those below its Sorvel). */
function webProcessKiB(appPid) {
  const table = execFileSync("ps", ["-eo", "pid=,ppid=,comm="], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => line.trim().split(/\s+/));
  const below = new Set([String(appPid)]);
  const total = { rss: 0, anonymous: 0 };
  for (let grown = true; grown; ) {
    grown = false;
    for (const [pid, ppid, comm] of table) {
      if (below.has(pid) || !below.has(ppid)) continue;
      below.add(pid);
      grown = true;
      if (!comm.startsWith("WebKitWebProces")) continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      total.rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      total.anonymous += Number(/^Anonymous:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    }
  }
  return total;
}

describe("tabs show their own results and the window keeps only the shown ones", { skip: !fixture || !keyring }, () => {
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

  // The bound is on what the page references. The web process's resident size is reported, not bounded: between
  // collections it grows by the garbage of each run's reply (1.5 to 2 MiB a run, as much when the page drops a reply at
  // once), and how much of it the engine has collected and returned at any moment is the engine's timing.
  it("twenty runs of a 5,000-row SELECT leave the page referencing a bounded few results and the native side one", async (t) => {
    await chooseConsole("Query 2.sql");
    await waitFor("Query 2 in front", async () => (await strip(driver)).selected === "Query 2.sql");
    await typeSql(driver, "SELECT g, repeat(md5(g::text), 8) AS pad FROM generate_series(1, 5000) g;");
    const memory = [];
    for (let run = 1; run <= RUNS; run += 1) {
      await runInEditor();
      await shows(driver, `run ${run}`, "Query 2.sql", `Result ${run + 1}`);
      await waitFor("the grid's rows", () => driver.executeScript("return document.querySelectorAll('.grid-table tr.grid-row').length > 0"));
      assert.equal(await driver.executeScript(WATCH_SHOWN_ROWS), 1, `run ${run}: one grid shows a result`);
      memory.push(webProcessKiB(app.pid()));
    }
    let alive = [];
    await waitFor("the results no tab shows collected", async () => {
      alive = await driver.executeScript(COLLECT_AND_LIST_ALIVE);
      return alive.length <= RESULTS_STILL_REFERENCED && alive.includes(RUNS);
    }, 60000).catch(() => assert.fail(`runs whose rows are still referenced after ${RUNS}: ${JSON.stringify(alive)}`));
    t.diagnostic(`alive after ${RUNS} runs: ${JSON.stringify(alive)}`);
    t.diagnostic(`web process KiB by run (resident/anonymous): ${memory.map((m) => `${m.rss}/${m.anonymous}`).join(" ")}`);
    await screenshot(app, "tab-views-06-twentieth-run");

    // A table's rows are held on the native side under the result's id: after four runs only the shown one is.
    await driver.executeScript("window.__sorvelTest.recordSentCommands()");
    await typeSql(driver, `SELECT id, pad FROM ${SCHEMA}.wide;`);
    const sent = () => driver.executeScript("return window.__sorvelTest.sentCommands()");
    for (let run = 1; run <= 4; run += 1) {
      await runInEditor();
      await waitFor(`table run ${run} sent`, async () => (await sent()).filter((call) => call.command === "execute_query").length === run);
      await waitFor(`table run ${run} settled`, () =>
        driver.executeScript('return !document.querySelector(".running-state") && !document.querySelector(".query-tab .spinner")'),
      );
      await shows(driver, `table run ${run}`, "Query 2.sql", `${SCHEMA}.wide`);
    }
    assert.equal(await driver.executeScript(WATCH_SHOWN_ROWS), 1, "one grid shows the table");
    const shownId = await driver.executeScript("return window.__shownResultId");
    assert.ok(shownId, "the shown table result has a retained id");
    // The window's last exchange has gone out once the three replaced ids were named for release (a run carries
    // the exchange that goes before it).
    const exchanges = await waitFor("the releases sent", async () => {
      const all = (await sent()).filter((call) => ["manage_grid_results", "execute_query", "open_table"].includes(call.command));
      const released = new Set(all.flatMap((call) => call.args?.release ?? []));
      return released.size >= 3 && all;
    });
    const released = [...new Set(exchanges.flatMap((call) => call.args?.release ?? []))];
    assert.ok(!released.includes(shownId), "the shown result is not released");
    const sessionId = exchanges[0].args?.sessionId ?? null;
    const held = [];
    for (const id of [...released, shownId]) {
      const probe = await app.call("manage_grid_results", { retain: [id], release: [], sessionId });
      if (probe.ok) held.push(id);
    }
    assert.deepEqual(held, [shownId], `held on the native side of ${JSON.stringify([...released, shownId])}`);
    const { rows } = await client.query("SELECT count(*)::int AS n FROM pg_catalog.pg_stat_activity WHERE application_name = 'Sorvel' AND state = 'idle in transaction'");
    assert.equal(rows[0].n, 0, "no transaction (and so no cursor) is left open for the results");
  });
});
