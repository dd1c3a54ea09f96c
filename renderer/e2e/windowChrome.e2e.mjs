// The window's chrome in the real application on the PostgreSQL fixture, driven with real X events (xdotool) where
// the keyboard and the mouse matter: one menubar (the page's) in an X screenshot of the display, with Ctrl+Enter,
// Ctrl+, and Ctrl+Q working from the keyboard; the editor toolbar on one line with a three-line run target and while
// a query runs; the grid's row numbers of five and six digits, the timestamp dialog's picker on the value being
// edited and a refused value's message gone on Esc and Revert; the divider beside the grid dragged from its line without
// selecting text; the editor tab strip on one line with 3, 8 and 20 tabs, its active tab always in sight.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { connectFixture, fixtureClient, press, typeSql, WAIT } from "./console.mjs";
import { windowsOf, xdotool } from "./desktop.mjs";
import {
  artifactsDir,
  countElements,
  display,
  processAlive as alive,
  screenshotIfFailed,
  serviceEnvironment,
  startSorvel,
  waitFor,
} from "./harness.mjs";

const ROWS = 100_000;
const secretService = serviceEnvironment("secret-service");
const x = xdotool;

/** The program's one visible X window. */
function xWindow(app) {
  const ids = windowsOf(app.pid());
  assert.equal(ids.length, 1, `one window of the program on the display: ${ids.join(", ")}`);
  return ids[0];
}

/** The X window's place and size on the display. */
function geometry(id) {
  const fields = Object.fromEntries(
    x("getwindowgeometry", "--shell", id)
      .split("\n")
      .map((line) => line.split("=")),
  );
  return { left: Number(fields.X), top: Number(fields.Y), width: Number(fields.WIDTH), height: Number(fields.HEIGHT) };
}

/** Where the page's top left corner is on the display: below whatever the window draws above it. */
async function pageOrigin(driver, id) {
  const frame = geometry(id);
  const inner = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
  return { left: frame.left + frame.width - inner[0], top: frame.top + frame.height - inner[1], frame, inner };
}

/** An X screenshot of the whole display (not WebDriver's picture of the page). */
function displayShot(name) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name}.png`);
  execFileSync("import", ["-window", "root", path], { env: { ...process.env, DISPLAY: display() } });
  return path;
}

/** The mean brightness (0 black to 1 white) of a rectangle of a screenshot. */
function brightness(path, { left, top, width, height }) {
  return Number(execFileSync("convert", [path, "-crop", `${width}x${height}+${left}+${top}`, "+repage", "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"], { encoding: "utf8" }));
}

/** Keys pressed on the program's window as X events. */
function keys(id, ...combos) {
  x("windowfocus", "--sync", id);
  for (const combo of combos) x("key", "--clearmodifiers", combo);
}

const gridText = (driver) => driver.executeScript('return [...document.querySelectorAll(".grid-table td[role=gridcell]")].map((cell) => cell.textContent)');
const alerts = (driver) => driver.executeScript('return [...document.querySelectorAll(".editable-results .grid-alert")].map((line) => line.textContent)');

/** Runs SQL from the keyboard (Ctrl+Enter through WebDriver) and waits for a fresh grid. */
async function runSql(driver, sql, ready) {
  await typeSql(driver, sql);
  await driver.executeScript('document.querySelector(".grid-table")?.setAttribute("data-replaced", "")');
  await press(driver, [Key.CONTROL], Key.ENTER);
  await waitFor(`the result of ${sql}`, async () =>
    (await driver.executeScript('return document.querySelector(".grid-table:not([data-replaced])") !== null')) && ready(),
  );
}

/** A cell's element by its row's number (as the row-number button names it) and column name. */
function cellOf(driver, rowNumber, column) {
  return driver.executeScript(
    `const names = [...document.querySelectorAll(".grid-table th[role=columnheader] .grid-header-name")].map((n) => n.textContent);
     const row = document.querySelector('.grid-table button[aria-label="Select row ' + arguments[0] + '"]')?.closest("tr");
     return row?.querySelector('td[aria-colindex="' + (names.indexOf(arguments[1]) + 2) + '"]') ?? null;`,
    rowNumber,
    column,
  );
}

/** Double-clicks a cell until its editor (in the cell or a dialog) appears; a re-render may swallow the first. */
async function openEditor(driver, rowNumber, column, editor) {
  return waitFor(`the ${column} editor`, async () => {
    const target = await cellOf(driver, rowNumber, column);
    if (!target) return null;
    if (!(await driver.actions().doubleClick(target).perform().then(() => true, () => false))) return null;
    await new Promise((done) => setTimeout(done, 200));
    return (await driver.findElements(By.css(editor)))[0] ?? null;
  });
}

// WebKitWebDriver's own keyboard input stops answering once the window has had real X key events, so the cases
// driven with xdotool come last.
describe("the window's chrome", () => {
  let app;
  let client;
  let window;

  before(async () => {
    client = fixtureClient();
    await client.connect();
    await client.query("DROP TABLE IF EXISTS chrome_orders");
    await client.query(
      `CREATE TABLE chrome_orders (id integer PRIMARY KEY, total numeric(10,2) NOT NULL, placed timestamptz NOT NULL)`,
    );
    await client.query(
      `INSERT INTO chrome_orders SELECT g, g / 100.0, timestamptz '2024-03-05 14:22:01+00' + g * interval '1 minute' FROM generate_series(1, ${ROWS}) g`,
    );
    // The data source's password goes to the keyring of the Secret Service fixture.
    app = await startSorvel({ env: secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {} });
    await connectFixture(app.driver, client);
    window = xWindow(app);
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "window-chrome", t);
  });

  after(async () => {
    await app?.stop();
    await client?.query("DROP TABLE IF EXISTS chrome_orders").catch(() => {});
    await client?.end();
  });

  it("shows one menubar, the page's, in an X screenshot of the display", async () => {
    const { driver } = app;
    await driver.wait(async () => (await countElements(driver, By.css('div[role="menubar"]'))) === 1, WAIT);
    const origin = await pageOrigin(driver, window);
    // The page fills the window: nothing is drawn above it (a native menubar would take its height).
    assert.deepEqual(origin.inner, [origin.frame.width, origin.frame.height]);
    const shot = displayShot("window-one-menubar");
    // The window's top rows are the page's dark title bar (with its menubar), not a light native bar.
    const titlebar = await driver.executeScript('return document.querySelector(".titlebar").getBoundingClientRect().height');
    const top = brightness(shot, { left: origin.frame.left, top: origin.frame.top, width: origin.frame.width, height: 6 });
    assert.ok(titlebar >= 24, `title bar height ${titlebar}`);
    assert.ok(top < 0.35, `the window's top is light (${top}): a native menubar is drawn above the page`);
  });

  it("keeps the editor toolbar on one line for a three-line run target and while a query runs", async () => {
    const { driver } = app;
    const layout = () =>
      driver.executeScript(`
        const bar = document.querySelector(".editor-toolbar");
        const box = bar.getBoundingClientRect();
        const controls = [...bar.querySelectorAll(":scope > *, .console-selectors > button")]
          .filter((element) => element.getClientRects().length > 0 && !element.classList.contains("titlebar-spacer"))
          .map((element) => {
            const r = element.getBoundingClientRect();
            return { name: element.getAttribute("aria-label") || element.className, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
          });
        const texts = [...bar.querySelectorAll(".session-badge-name, .session-badge-database, .run-label, .run-lines")].map((element) => ({
          text: element.textContent,
          height: element.getBoundingClientRect().height,
          size: parseFloat(getComputedStyle(element).fontSize),
        }));
        const ai = document.querySelector("#workspace-ai-chat");
        return { box: { left: box.left, right: box.right, top: box.top, bottom: box.bottom, height: box.height }, controls, texts,
                 aiLeft: ai && ai.getClientRects().length > 0 ? ai.getBoundingClientRect().left : null,
                 run: bar.querySelector(".run-button").textContent };
      `);
    const oneLine = (seen, what) => {
      assert.ok(seen.box.height <= 42, `${what}: the toolbar is ${seen.box.height} px high`);
      for (const control of seen.controls) {
        assert.ok(control.left >= seen.box.left - 0.5 && control.right <= seen.box.right + 0.5, `${what}: ${control.name} leaves the toolbar`);
        assert.ok(control.top >= seen.box.top - 0.5 && control.bottom <= seen.box.bottom + 0.5, `${what}: ${control.name} wraps`);
        if (seen.aiLeft !== null) assert.ok(control.right <= seen.aiLeft + 0.5, `${what}: ${control.name} reaches into the AI pane`);
      }
      for (const text of seen.texts) assert.ok(text.height < 2 * text.size, `${what}: "${text.text}" takes ${text.height} px`);
    };
    await typeSql(driver, "SELECT 1,\n  2,\n  3", "SELECT");
    await waitFor("the run label L1–3", async () => (await layout()).run.includes("L1–3"));
    assert.ok(await driver.executeScript('return document.querySelector("#workspace-ai-chat")?.getClientRects().length > 0'), "the AI pane is open");
    oneLine(await layout(), "L1–3");
    await app.screenshot("editor-toolbar-l1-3");

    await typeSql(driver, "SELECT pg_sleep(30)");
    await press(driver, [Key.CONTROL], Key.ENTER);
    const cancel = By.css('.editor-toolbar button[aria-label="Cancel"]');
    await waitFor("the Cancel button", async () => (await countElements(driver, cancel)) === 1);
    oneLine(await layout(), "while running");
    await app.screenshot("editor-toolbar-running");
    await driver.findElement(cancel).click();
    await waitFor("the query to end", async () => (await countElements(driver, cancel)) === 0);
  });

  it("shows whole row numbers of five and six digits in the # column", async () => {
    const { driver } = app;
    const range = async () => driver.executeScript('return document.querySelector(".grid-page-range")?.textContent ?? ""');
    await runSql(driver, "SELECT * FROM chrome_orders ORDER BY id", async () => /^1–/.test(await range()));
    await (await driver.findElement(By.css('button[aria-label="Last page"]'))).click();
    await waitFor("the last page", async () => driver.executeScript('return document.querySelector(\'.grid-table button[aria-label="Select row 99501"]\') !== null'));
    // The last rows are rendered once the table is scrolled to its end.
    await driver.executeScript('const viewport = document.querySelector(".grid-viewport"); viewport.scrollTop = viewport.scrollHeight;');
    await waitFor("row 100000", async () => driver.executeScript('return document.querySelector(\'.grid-table button[aria-label="Select row 100000"]\') !== null'));
    const clipped = await driver.executeScript(`
      return [...document.querySelectorAll(".grid-table .row-number button")]
        .filter((button) => button.scrollWidth > button.clientWidth || button.getBoundingClientRect().right > button.closest("td").getBoundingClientRect().right)
        .map((button) => button.textContent);
    `);
    assert.deepEqual(clipped, []);
    const shown = await driver.executeScript('return [...document.querySelectorAll(".grid-table .row-number button")].map((b) => b.textContent).slice(-2)');
    assert.deepEqual(shown, ["99999", "100000"]);
    await app.screenshot("grid-six-digit-row-numbers");
  });

  it("opens a timestamp's dialog with its picker on the value being edited", async () => {
    const { driver } = app;
    await (await driver.findElement(By.css('button[aria-label="First page"]'))).click();
    await waitFor("the first page", async () => driver.executeScript('return document.querySelector(\'.grid-table button[aria-label="Select row 1"]\') !== null'));
    const value = await driver.executeScript("return arguments[0].textContent", await cellOf(driver, 3, "placed"));
    assert.match(value, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}/);
    await openEditor(driver, 3, "placed", 'input[aria-label="Choose timestamp"]');
    const picker = await driver.executeScript('return document.querySelector(\'input[aria-label="Choose timestamp"]\').value');
    assert.equal(picker, `${value.slice(0, 10)}T${value.slice(11, 19)}`);
    await app.screenshot("grid-timestamp-dialog");
    await driver.findElement(By.xpath("//form[@aria-label='Edit placed value']//button[normalize-space()='Cancel']")).click();
    await waitFor("the dialog to close", async () => (await countElements(driver, By.css(".grid-cell-dialog"))) === 0);
  });

  it("takes a refused value's message away on Esc and on Revert", async () => {
    const { driver } = app;
    // The second row on the page; its id is its row number (the rows are ordered by id from 1).
    const row = Number(await driver.executeScript('return document.querySelectorAll(".grid-table .row-number button")[1]?.textContent'));
    const refuse = async () => {
      const input = await openEditor(driver, row, "total", 'input[aria-label="Edit total"]');
      await press(driver, [Key.CONTROL], "a");
      await input.sendKeys("abc", Key.ENTER);
      await waitFor("the refusal", async () => (await alerts(driver)).includes("total: Enter a number."));
    };
    await refuse();
    await app.screenshot("grid-refused-value");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the refusal to go on Esc", async () => (await alerts(driver)).length === 0);
    await refuse();
    await (await driver.findElement(By.css('button[aria-label="Revert local changes"]'))).click();
    await waitFor("the refusal to go on Revert", async () => (await alerts(driver)).length === 0);
    assert.equal(await driver.executeScript("return arguments[0].textContent", await cellOf(driver, row, "total")), (row / 100).toFixed(2));
  });

  it("keeps one line of editor tabs with 3, 8 and 20 tabs, the active tab in sight", async () => {
    const { driver } = app;
    const strip = () =>
      driver.executeScript(`
        const list = document.querySelector(".query-tab-list");
        const box = list.getBoundingClientRect();
        const tabs = [...list.querySelectorAll(".query-tab")].map((tab) => {
          const r = tab.getBoundingClientRect();
          const label = tab.querySelector(".query-tab-label");
          return { top: r.top, left: r.left, right: r.right, width: r.width, active: tab.classList.contains("active"),
                   labelHeight: label.getBoundingClientRect().height, size: parseFloat(getComputedStyle(label).fontSize),
                   ellipsis: label.scrollWidth > label.clientWidth };
        });
        return { left: box.left, right: box.right, scrollBar: list.offsetHeight - list.clientHeight, scrolls: list.scrollWidth > list.clientWidth, tabs };
      `);
    const check = (seen, what) => {
      assert.equal(seen.scrollBar, 0, `${what}: a scroll bar over the labels`);
      assert.equal(new Set(seen.tabs.map((tab) => Math.round(tab.top))).size, 1, `${what}: the tabs are not on one line`);
      for (const tab of seen.tabs) assert.ok(tab.labelHeight < 2 * tab.size, `${what}: a label takes ${tab.labelHeight} px`);
      for (const tab of seen.tabs) assert.ok(tab.width >= 103.5, `${what}: a tab shrank to ${tab.width} px`);
      const active = seen.tabs.filter((tab) => tab.active);
      assert.equal(active.length, 1);
      assert.ok(active[0].left >= seen.left - 0.5 && active[0].right <= seen.right + 0.5, `${what}: the active tab is out of sight`);
    };
    const newQuery = By.css('.query-tabs button[aria-label="New query"]');
    for (const count of [3, 8, 20]) {
      while ((await countElements(driver, By.css(".query-tab"))) < count) {
        const before = await countElements(driver, By.css(".query-tab"));
        await driver.findElement(newQuery).click();
        await waitFor("a new tab", async () => (await countElements(driver, By.css(".query-tab"))) === before + 1);
      }
      await waitFor("the newest tab active", async () => (await strip()).tabs.at(-1).active);
      const seen = await strip();
      check(seen, `${count} tabs`);
      if (count === 3) assert.ok(seen.tabs.every((tab) => !tab.ellipsis), "three tabs have room for their names");
      if (count === 20) assert.ok(seen.scrolls && seen.tabs.some((tab) => tab.ellipsis), "twenty tabs shrink to their least width and scroll");
      await app.screenshot(`tab-strip-${count}-tabs`);
    }
    // From the keyboard to the first tab and back to the last: each comes into sight.
    for (const [key, index] of [[Key.HOME, 0], [Key.END, 19]]) {
      await driver.executeScript('document.querySelector(".query-tab.active [role=tab]").focus()');
      await driver.actions().sendKeys(key).perform();
      await waitFor(`tab ${index + 1} active`, async () => (await strip()).tabs[index].active);
      check(await strip(), `tab ${index + 1} chosen`);
      if (index === 0) await app.screenshot("tab-strip-20-tabs-first-active");
    }
  });

  it("runs Ctrl+Enter and Ctrl+, from X key events", async () => {
    const { driver } = app;
    await typeSql(driver, "SELECT 42 AS answer");
    keys(window, "ctrl+Return");
    await waitFor("the answer in the grid", async () => (await gridText(driver)).includes("42"));
    keys(window, "ctrl+comma");
    await waitFor("Preferences", async () => (await countElements(driver, By.css('.preferences-dialog[aria-label="Preferences"]'))) === 1);
    displayShot("window-preferences-from-ctrl-comma");
    keys(window, "Escape");
    await waitFor("Preferences to close", async () => (await countElements(driver, By.css(".preferences-dialog"))) === 0);
  });

  it("resizes the Services tree from its divider's line and grip, beside the grid, without selecting the grid's text", async () => {
    const { driver } = app;
    const origin = await pageOrigin(driver, window);
    // On the line itself and 2 px to either side of it; the grid's row numbers begin right of the line.
    for (const [offset, direction] of [[0, 1], [2, -1], [-2, 1]]) {
      await driver.executeScript("window.getSelection().removeAllRanges()");
      const handle = await driver.executeScript(`
        const divider = document.querySelector(".services-tree-divider");
        const r = divider.getBoundingClientRect();
        return { x: r.left, y: r.top + r.height / 2, size: divider.getAttribute("aria-valuenow") };
      `);
      const at = (dx) => [String(Math.floor(origin.left + handle.x) + offset + dx), String(Math.round(origin.top + handle.y + dx / 10))];
      x("windowfocus", "--sync", window);
      x("mousemove", "--sync", ...at(0));
      x("mousedown", "1");
      for (let step = 1; step <= 6; step += 1) x("mousemove", "--sync", ...at(direction * 10 * step));
      x("mouseup", "1");
      await waitFor(`the divider to move (pressed ${offset} px off its line)`, async () =>
        (await driver.executeScript('return document.querySelector(".services-tree-divider").getAttribute("aria-valuenow")')) !== handle.size,
      );
      assert.equal(await driver.executeScript("return window.getSelection().toString()"), "", `pressed ${offset} px off the line`);
    }
    displayShot("services-divider-dragged-no-selection");
  });

  it("quits on Ctrl+Q from the keyboard", async () => {
    const pid = app.pid();
    assert.ok(alive(pid));
    keys(window, "ctrl+q");
    await waitFor("the program to end", async () => !alive(pid));
  });
});
