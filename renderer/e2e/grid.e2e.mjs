// The result grid in the window on a table of 1,000,000 rows and the PostgreSQL fixture: server paging, a
// server sort and a "contains" filter matched literally; two edited cells, a cloned row whose serial key
// PostgreSQL assigns and a deleted row, submitted and committed; a row changed from another session refused
// whole; a NULL copied and pasted within the grid stays NULL; all matching rows exported as CSV through the
// native save dialog (driven with xdotool on the test display) keep NULL and '' apart.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key, until } from "selenium-webdriver";
import { connectFixture, fixtureClient, press, sorvelBackends, typeSql, waitFor, WAIT } from "./console.mjs";
import { display, newHome, serviceEnvironment, startSorvel } from "./harness.mjs";

const secretService = serviceEnvironment("secret-service");
const ROWS = 1_000_000;
const CHANGED_SENTENCE =
  "This row changed or was deleted since it was loaded. No changes from this submission were applied; refresh the result and try again.";

const pageRange = (driver) => driver.executeScript('return document.querySelector(".grid-page-range")?.textContent ?? ""');
const statusText = (driver) => driver.executeScript('return document.querySelector(".statusbar")?.textContent ?? ""');

/** The grid's loaded rows as the cells show them, by column name, in the grid's order. */
function gridRows(driver) {
  return driver.executeScript(`
    const names = [...document.querySelectorAll('.grid-table th[role=columnheader] .grid-header-name')].map((n) => n.textContent);
    return [...document.querySelectorAll('.grid-table tr.grid-row')].map((row) => {
      const record = {};
      for (const cell of row.querySelectorAll('td[role=gridcell]')) record[names[Number(cell.getAttribute('aria-colindex')) - 2]] = cell.textContent;
      return record;
    });
  `);
}

function cell(driver, rowIndex, column) {
  return driver.findElement(By.xpath(`(//table[contains(@class,'grid-table')]//tr[contains(@class,'grid-row')])[${rowIndex + 1}]/td[@role='gridcell'][${column + 1}]`));
}

async function editCell(driver, rowIndex, column, columnName, value) {
  // A double-click that lands while the page replaces the row opens nothing: it is made again.
  const editor = By.css(`input[aria-label="Edit ${columnName}"], textarea[aria-label="Edit ${columnName}"]`);
  const input = await waitFor(`the ${columnName} editor`, async () => {
    // While the page replaces the rows the cell may be missing for a moment: asked again.
    const target = await cell(driver, rowIndex, column).catch(() => null);
    if (!target) return null;
    if ((await driver.actions().doubleClick(target).perform().then(() => true, () => false)) === false) return null;
    return driver.wait(until.elementLocated(editor), 2000).catch(() => null);
  });
  await press(driver, [Key.CONTROL], "a");
  await input.sendKeys(value, Key.ENTER);
  await waitFor("the editor to close", async () => (await driver.findElements(editor)).length === 0);
}

async function choose(driver, selectLabel, optionText) {
  const select = await driver.findElement(By.css(`select[aria-label="${selectLabel}"]`));
  await select.findElement(By.xpath(`.//option[normalize-space()='${optionText}']`)).click();
}

async function button(driver, label) {
  const found = await driver.wait(until.elementLocated(By.css(`button[aria-label="${label}"]`)), WAIT);
  await driver.wait(until.elementIsEnabled(found), WAIT);
  return found;
}

/** The page bar's range as the page writes numbers in the user's locale. */
async function rangeText(driver, from, to, total) {
  const [a, b, c] = await driver.executeScript("return arguments[0].map((n) => n.toLocaleString())", [from, to, total]);
  return `${a}–${b} of ${c}`;
}

async function runSql(driver, sql, range) {
  await typeSql(driver, sql);
  // The earlier result's table is marked, so that only the new result's page bar is read.
  await driver.executeScript('document.querySelector(".grid-table")?.setAttribute("data-replaced", "")');
  await press(driver, [Key.CONTROL], Key.ENTER);
  await waitFor(`the page bar to read ${range}`, async () =>
    (await driver.executeScript('return document.querySelector(".grid-table:not([data-replaced])") !== null')) && (await pageRange(driver)) === range,
  );
}

describe("the result grid on a table of 1,000,000 rows", () => {
  let app;
  let driver;
  const client = fixtureClient();

  before(async () => {
    await client.connect();
    await client.query("DROP TABLE IF EXISTS grid_big");
    await client.query("CREATE TABLE grid_big (id serial PRIMARY KEY, name text NOT NULL, note text, amount int NOT NULL)");
    // Ten names hold "%_" itself; ten more would match it as a pattern.
    await client.query(`INSERT INTO grid_big (name, note, amount)
      SELECT CASE g % 100000 WHEN 7 THEN 'lit%_' || g WHEN 8 THEN 'lit%x' || g ELSE 'n' || g END,
             CASE WHEN g % 10 = 0 THEN NULL ELSE 'note ' || g END,
             (g::bigint * 7919) % 1000003
      FROM generate_series(1, ${ROWS}) g`);
    await client.query("ANALYZE grid_big");
    app = await startSorvel({
      home: newHome("sorvel-grid-"),
      env: secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {},
    });
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('.workbench[data-first-run="checked"]')), WAIT);
  });

  afterEach(async (t) => {
    if (t.passed === false || t.error) await app?.screenshot(`grid-failed-${t.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 60)}`);
  });

  after(async () => {
    await app?.stop();
    await client.query("DROP TABLE IF EXISTS grid_big").catch(() => undefined);
    await client.end();
  });

  it("connects to the fixture", async () => {
    await connectFixture(driver, client);
  });

  it("pages, sorts and filters on the server", async () => {
    await runSql(driver, "SELECT * FROM grid_big", await rangeText(driver, 1, 500, ROWS));
    await app.screenshot("grid-01-first-page");
    await (await button(driver, "Next page")).click();
    await waitFor("the second page", async () => (await pageRange(driver)) === (await rangeText(driver, 501, 1000, ROWS)));
    await (await button(driver, "Last page")).click();
    await waitFor("the last page", async () => (await pageRange(driver)) === (await rangeText(driver, 999_501, ROWS, ROWS)));
    await app.screenshot("grid-02-last-page");

    const { rows: lowest } = await client.query("SELECT id, amount FROM grid_big ORDER BY amount, id LIMIT 3");
    await (await button(driver, "Sort by amount")).click();
    await waitFor("the page sorted by amount on the server", async () => {
      const shown = await gridRows(driver);
      return (await pageRange(driver)) === (await rangeText(driver, 1, 500, ROWS)) && shown.slice(0, 3).map((r) => r.amount).join() === lowest.map((r) => r.amount).join();
    });
    await app.screenshot("grid-03-sorted");

    await (await button(driver, "Database row filters")).click();
    await driver.wait(until.elementLocated(By.css('[role=dialog][aria-label="Database row filters"]')), WAIT);
    await driver.findElement(By.xpath("//button[normalize-space()='Add condition']")).click();
    await choose(driver, "Filter 1 column", "name");
    await choose(driver, "Filter 1 operator", "contains");
    await driver.findElement(By.css('input[aria-label="Filter 1 value"]')).sendKeys("%_");
    await driver.findElement(By.xpath("//button[normalize-space()='Apply filters']")).click();
    await waitFor("the ten literal matches", async () => (await pageRange(driver)) === "1–10 of 10");
    const shown = await gridRows(driver);
    assert.equal(shown.length, 10);
    assert.ok(shown.every((row) => row.name.startsWith("lit%_")), JSON.stringify(shown.map((row) => row.name)));
    const amounts = shown.map((row) => Number(row.amount));
    assert.deepEqual(amounts, [...amounts].sort((a, b) => a - b));
    await app.screenshot("grid-04-filtered");
  });

  it("submits two edits, a clone and a deletion, and commits them", async () => {
    const before = await gridRows(driver);
    const [first, second, third, fourth] = before;
    await editCell(driver, 0, 1, "name", "edited one");
    await editCell(driver, 1, 2, "note", "edited two");
    await (await cell(driver, 2, 1)).click();
    await press(driver, [Key.CONTROL], "d");
    await waitFor("the cloned row", async () => (await driver.findElements(By.css(".grid-table tr.row-added"))).length === 1);
    await driver.findElement(By.css(`button[aria-label="Select row 4"]`)).click();
    await (await button(driver, "Delete selected rows")).click();
    await waitFor("the deleted row", async () => (await driver.findElements(By.css(".grid-table tr.row-deleted"))).length === 1);
    await app.screenshot("grid-05-drafts");

    await (await button(driver, "Submit changes")).click();
    await waitFor("the submitted changes", async () => (await driver.findElement(By.css('[aria-label="Transaction status"]')).getText()).includes("Uncommitted transaction"));
    // Another session sees nothing before the commit.
    const { rows: unseen } = await client.query("SELECT count(*)::int AS n, max(id) AS top FROM grid_big");
    assert.deepEqual(unseen[0], { n: ROWS, top: ROWS });
    const { rows: names } = await client.query("SELECT name FROM grid_big WHERE id = $1", [Number(first.id)]);
    assert.equal(names[0].name, first.name);
    await app.screenshot("grid-06-submitted");

    await (await button(driver, "Commit transaction")).click();
    await waitFor("the commit", async () => (await sorvelBackends(client)).every((b) => b.state !== "idle in transaction"));
    const { rows: after } = await client.query("SELECT id, name, note, amount FROM grid_big WHERE id = ANY($1) OR id > $2 ORDER BY id", [
      [first.id, second.id, third.id, fourth.id].map(Number),
      ROWS,
    ]);
    const byId = new Map(after.map((row) => [row.id, row]));
    assert.equal(byId.get(Number(first.id)).name, "edited one");
    assert.equal(byId.get(Number(second.id)).note, "edited two");
    assert.equal(byId.get(Number(third.id)).name, third.name);
    assert.equal(byId.has(Number(fourth.id)), false);
    const clone = after.find((row) => row.id > ROWS);
    assert.deepEqual(clone, { id: ROWS + 1, name: third.name, note: third.note === "NULL" ? null : third.note, amount: Number(third.amount) });
    const { rows: total } = await client.query("SELECT count(*)::int AS n FROM grid_big");
    assert.equal(total[0].n, ROWS);
    await app.screenshot("grid-07-committed");
  });

  it("refuses a submission whose row changed in another session and applies nothing", async () => {
    await runSql(driver, "SELECT * FROM grid_big WHERE id BETWEEN 100 AND 109 ORDER BY id", "1–10 of 10");
    await client.query("UPDATE grid_big SET amount = amount + 1 WHERE id = 101");
    await editCell(driver, 0, 1, "name", "not applied");
    await editCell(driver, 1, 1, "name", "not applied either");
    await (await button(driver, "Submit changes")).click();
    await waitFor("the refusal", async () => (await statusText(driver)).includes(CHANGED_SENTENCE));
    const { rows } = await client.query("SELECT name FROM grid_big WHERE id IN (100, 101) ORDER BY id");
    assert.deepEqual(rows.map((row) => row.name), ["n100", "n101"]);
    await waitFor("an idle session", async () => (await sorvelBackends(client)).every((b) => b.state === "idle"));
    await app.screenshot("grid-08-row-changed");
    await (await button(driver, "Revert local changes")).click();
  });

  it("keeps a NULL copied and pasted within the grid", async () => {
    await runSql(driver, "SELECT * FROM grid_big WHERE id BETWEEN 100 AND 109 ORDER BY id", "1–10 of 10");
    const shown = await gridRows(driver);
    assert.equal(shown[0].note, "NULL");
    await (await cell(driver, 0, 2)).click();
    await press(driver, [Key.CONTROL], "c");
    await (await cell(driver, 1, 2)).click();
    await press(driver, [Key.CONTROL], "v");
    await waitFor("the pasted NULL", async () => (await gridRows(driver))[1].note === "NULL");
    await (await button(driver, "Submit changes")).click();
    await waitFor("the submitted paste", async () => (await driver.findElement(By.css('[aria-label="Transaction status"]')).getText()).includes("Uncommitted transaction"));
    await (await button(driver, "Commit transaction")).click();
    await waitFor("the commit", async () => (await sorvelBackends(client)).every((b) => b.state !== "idle in transaction"));
    const { rows } = await client.query("SELECT note FROM grid_big WHERE id = 101");
    assert.equal(rows[0].note, null);
    await app.screenshot("grid-09-null-pasted");
  });

  it("exports all matching rows as CSV through the native save dialog, NULL and '' apart", async () => {
    await client.query("UPDATE grid_big SET note = '' WHERE id = 102");
    await runSql(driver, "SELECT id, name, note FROM grid_big WHERE id BETWEEN 100 AND 103 ORDER BY id", "1–4 of 4");
    await (await button(driver, "Export data")).click();
    const dialog = await driver.wait(until.elementLocated(By.css('[role=dialog][aria-label="Export query results"]')), WAIT);
    await (await driver.findElement(By.css('select[aria-label="Export scope"] option[value="all"]'))).click();
    await dialog.findElement(By.css("button[type=submit]")).click();

    // The GTK save dialog of the running program, driven on the test display.
    const x = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: display() }, encoding: "utf8" }).trim();
    const chooser = await waitFor("the save dialog", () => {
      try {
        return x("search", "--onlyvisible", "--pid", String(app.pid()), "--name", "^Export Query Results$").split("\n")[0] || null;
      } catch {
        return null;
      }
    });
    x("windowfocus", "--sync", chooser);
    await new Promise((done) => setTimeout(done, 500)); // a chooser that has just mapped may drop the first keys
    const destination = join(app.home, "rows.csv");
    x("key", "--clearmodifiers", "ctrl+a");
    x("type", "--delay", "20", destination);
    x("key", "Return");
    // The file appears only by the final rename of its temporary sibling.
    await waitFor("the exported file", () => existsSync(destination));
    assert.equal(readFileSync(destination, "utf8"), 'id,name,note\r\n100,n100,\r\n101,n101,\r\n102,n102,""\r\n103,n103,note 103\r\n');
    assert.deepEqual(readdirSync(app.home).filter((name) => name.startsWith(".sorvel-result-")), []);
    await app.screenshot("grid-10-exported");
  });
});
