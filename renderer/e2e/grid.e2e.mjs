// The result grid in the window on a table of 1,000,000 rows and the PostgreSQL fixture: server paging, a
// server sort and a "contains" filter matched literally; two edited cells, a cloned row whose serial key
// PostgreSQL assigns and a deleted row, submitted and committed; a row changed from another session refused
// whole; a NULL copied and pasted within the grid stays NULL. Through the native save dialog (driven with
// xdotool on the test display): all matching rows exported as CSV keep NULL and '' apart, and that file
// imported with unquoted empty fields as NULL keeps them apart in the table; the selected rows' CSV bytes;
// a filtered, server-sorted result of 100,000 rows exported whole in the grid's order; an export of all rows over
// an existing file, confirmed in the chooser's replace question and cancelled mid-way, leaves that file, no
// temporary sibling and no open transaction behind. The cell dialog, the
// record inspector and related records (referenced and referencing rows) on a foreign key, from the inspector
// and from the cell's context menu.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import {
  chooseFromMenubar,
  connectFixture,
  editCell,
  editorContent,
  enabledButton,
  fixtureClient,
  gridCell,
  gridRows,
  openDataSources,
  press,
  pressConnect,
  setFieldValue,
  sorvelBackends,
  statusText,
  typeSql,
  waitFor,
  WAIT,
} from "./console.mjs";
import { dialogWindow, focusWindow, questionsOver, windowsTitled, xdotool } from "./desktop.mjs";
import { enabled, gone, located, locatedWhen, newHome, screenshotIfFailed, serviceEnvironment, startSorvel } from "./harness.mjs";

const secretService = serviceEnvironment("secret-service");
const ROWS = 1_000_000;
const CHANGED_SENTENCE =
  "This row changed or was deleted since it was loaded. No changes from this submission were applied; refresh the result and try again.";

const ROWS_CSV = 'id,name,note\r\n100,n100,\r\n101,n101,\r\n102,n102,""\r\n103,n103,note 103\r\n';

const pageRange = (driver) => driver.executeScript('return document.querySelector(".grid-page-range")?.textContent ?? ""');

async function choose(driver, selectLabel, optionText) {
  const select = await driver.findElement(By.css(`select[aria-label="${selectLabel}"]`));
  await select.findElement(By.xpath(`.//option[normalize-space()='${optionText}']`)).click();
}

/** The page bar's range as the page writes numbers in the user's locale. */
async function rangeText(driver, from, to, total) {
  const [a, b, c] = await driver.executeScript("return arguments[0].map((n) => n.toLocaleString())", [from, to, total]);
  return `${a}–${b} of ${c}`;
}

/** Temporary siblings an export left in a folder. */
const leftovers = (folder) => readdirSync(folder).filter((name) => name.startsWith(".sorvel-result-"));

/**
 * Exports the rows of `scope` as CSV through the grid's export dialog and the GTK save dialog of the running program,
 * driven with xdotool on the test display.
 */
async function exportThroughChooser(app, scope, destination, { replace = false } = {}) {
  const { driver } = app;
  await (await enabledButton(driver, "Export data")).click();
  const dialog = await driver.wait(located(By.css('[role=dialog][aria-label="Export query results"]')), WAIT);
  await (await dialog.findElement(By.css(`select[aria-label="Export scope"] option[value="${scope}"]`))).click();
  await dialog.findElement(By.css("button[type=submit]")).click();
  const title = "Export Query Results";
  const chooser = await dialogWindow(app.pid(), title);
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("type", "--delay", "20", destination);
  // The name field's completion may pop up over the chooser and take the first Return, and the replace question
  // is a window of its own over the chooser: Return goes to the question once it is there (Replace is its default
  // answer), else to the chooser, and again while the chooser stays, since a loaded display may drop a key.
  const open = () => windowsTitled(app.pid(), title).length > 0;
  let asked = false;
  for (let attempt = 0; attempt < 10 && open(); attempt += 1) {
    const [question] = questionsOver(app.pid(), chooser);
    if (question) asked = true;
    try {
      await focusWindow(question ?? chooser, 5000);
    } catch {
      continue; // the window went away meanwhile
    }
    xdotool("key", "Return");
    await waitFor("the chooser to answer", () => !open() || (!asked && questionsOver(app.pid(), chooser).length > 0), 3000).catch(() => undefined);
  }
  assert.deepEqual(windowsTitled(app.pid(), title), [], "the save dialog stays open");
  assert.equal(asked, replace, replace ? "the chooser never asked before replacing the file" : "the chooser asked to replace a new file");
}

async function closeExportDialog(driver) {
  const close = await driver.wait(locatedWhen(By.xpath("//*[@role='dialog'][@aria-label='Export query results']//button[normalize-space()='Close']"), enabled), WAIT);
  await close.click();
  await gone(driver, { css: '[role=dialog][aria-label="Export query results"]' });
}

async function runSql(driver, sql, range) {
  await typeSql(driver, sql);
  // The earlier result's table is marked, so that only the new result's page bar is read.
  await driver.executeScript('document.querySelector(".grid-table")?.setAttribute("data-replaced", "")');
  await press(driver, [Key.CONTROL], Key.ENTER);
  await waitFor(`the page bar to read ${range}`, async () =>
    (await driver.executeScript('return document.querySelector(".grid-table:not([data-replaced])") !== null')) && [range].flat().includes(await pageRange(driver)),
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
    // Tables for the import, the cell dialog and related records, there before the catalog is first loaded.
    await client.query("DROP TABLE IF EXISTS grid_child, grid_import");
    await client.query("CREATE TABLE grid_import (id int PRIMARY KEY, name text NOT NULL, note text, doc jsonb)");
    await client.query("CREATE TABLE grid_child (id int PRIMARY KEY, import_id int NOT NULL REFERENCES grid_import (id))");
    app = await startSorvel({
      home: newHome("sorvel-grid-"),
      env: secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {},
    });
    driver = app.driver;
    await driver.wait(located(By.css('.workbench[data-first-run="checked"]')), WAIT);
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "grid", t);
  });

  after(async () => {
    await app?.stop();
    await client.query("DROP TABLE IF EXISTS grid_big, grid_child, grid_import").catch(() => undefined);
    await client.end();
  });

  it("connects to the fixture", async () => {
    await connectFixture(driver, client);
  });

  it("pages, sorts and filters on the server", async () => {
    await runSql(driver, "SELECT * FROM grid_big", await rangeText(driver, 1, 500, ROWS));
    await app.screenshot("grid-01-first-page");
    await (await enabledButton(driver, "Next page")).click();
    await waitFor("the second page", async () => (await pageRange(driver)) === (await rangeText(driver, 501, 1000, ROWS)));
    await (await enabledButton(driver, "Last page")).click();
    await waitFor("the last page", async () => (await pageRange(driver)) === (await rangeText(driver, 999_501, ROWS, ROWS)));
    await app.screenshot("grid-02-last-page");

    const { rows: lowest } = await client.query("SELECT id, amount FROM grid_big ORDER BY amount, id LIMIT 3");
    await (await enabledButton(driver, "Sort by amount")).click();
    await waitFor("the page sorted by amount on the server", async () => {
      const shown = await gridRows(driver);
      return (await pageRange(driver)) === (await rangeText(driver, 1, 500, ROWS)) && shown.slice(0, 3).map((r) => r.amount).join() === lowest.map((r) => r.amount).join();
    });
    await app.screenshot("grid-03-sorted");

    await (await enabledButton(driver, "Database row filters")).click();
    await driver.wait(located(By.css('[role=dialog][aria-label="Database row filters"]')), WAIT);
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
    await (await gridCell(driver, 2, 1)).click();
    await press(driver, [Key.CONTROL], "d");
    await waitFor("the cloned row", async () => (await driver.findElements(By.css(".grid-table tr.row-added"))).length === 1);
    await driver.findElement(By.css(`button[aria-label="Select row 4"]`)).click();
    await (await enabledButton(driver, "Delete selected rows")).click();
    await waitFor("the deleted row", async () => (await driver.findElements(By.css(".grid-table tr.row-deleted"))).length === 1);
    await app.screenshot("grid-05-drafts");

    await (await enabledButton(driver, "Submit changes")).click();
    await waitFor("the submitted changes", async () => (await driver.findElement(By.css('[aria-label="Transaction status"]')).getText()).includes("Uncommitted transaction"));
    // Another session sees nothing before the commit.
    const { rows: unseen } = await client.query("SELECT count(*)::int AS n, max(id) AS top FROM grid_big");
    assert.deepEqual(unseen[0], { n: ROWS, top: ROWS });
    const { rows: names } = await client.query("SELECT name FROM grid_big WHERE id = $1", [Number(first.id)]);
    assert.equal(names[0].name, first.name);
    await app.screenshot("grid-06-submitted");

    await (await enabledButton(driver, "Commit transaction")).click();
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
    await (await enabledButton(driver, "Submit changes")).click();
    await waitFor("the refusal", async () => (await statusText(driver)).includes(CHANGED_SENTENCE));
    const { rows } = await client.query("SELECT name FROM grid_big WHERE id IN (100, 101) ORDER BY id");
    assert.deepEqual(rows.map((row) => row.name), ["n100", "n101"]);
    await waitFor("an idle session", async () => (await sorvelBackends(client)).every((b) => b.state === "idle"));
    await app.screenshot("grid-08-row-changed");

    // With these edits unsent the console refuses to change its connection, and sends nothing.
    const backends = (await sorvelBackends(client)).map((b) => b.pid);
    await driver.executeScript("window.__sorvelTest.recordSentCommands()");
    await openDataSources(driver);
    await pressConnect(driver);
    await waitFor("the refusal in the dialog", async () =>
      (await driver.executeScript('return document.querySelector("section.connection-manager .form-error[role=alert]")?.textContent ?? ""')) ===
      "Commit, roll back, or revert pending changes before changing connections.",
    );
    await app.screenshot("grid-08b-connect-refused");
    const sent = (await driver.executeScript("return window.__sorvelTest.sentCommands()")).map((entry) => entry.command);
    assert.deepEqual(sent.filter((command) => /connect/.test(command)), [], sent.join(", "));
    assert.deepEqual((await sorvelBackends(client)).map((b) => b.pid), backends);
    await driver.findElement(By.css('button[aria-label="Close connection dialog"]')).click();
    if ((await driver.findElements(By.xpath("//section[contains(@class,'connection-manager')]//button[normalize-space()='Discard']"))).length > 0) {
      await driver.findElement(By.xpath("//section[contains(@class,'connection-manager')]//button[normalize-space()='Discard']")).click();
    }
    await waitFor("the dialog to close", async () => (await driver.findElements(By.css(".connection-form"))).length === 0);
    await (await enabledButton(driver, "Revert local changes")).click();
  });

  it("keeps a NULL copied and pasted within the grid", async () => {
    await runSql(driver, "SELECT * FROM grid_big WHERE id BETWEEN 100 AND 109 ORDER BY id", "1–10 of 10");
    // The page bar may read the new range a frame before the rows are drawn.
    const shown = await waitFor("the ten rows", async () => {
      const rows = await gridRows(driver);
      return rows.length === 10 && rows;
    });
    assert.equal(shown[0].note, "NULL");
    await (await gridCell(driver, 0, 2)).click();
    await press(driver, [Key.CONTROL], "c");
    await (await gridCell(driver, 1, 2)).click();
    await press(driver, [Key.CONTROL], "v");
    await waitFor("the pasted NULL", async () => (await gridRows(driver))[1]?.note === "NULL");
    await (await enabledButton(driver, "Submit changes")).click();
    await waitFor("the submitted paste", async () => (await driver.findElement(By.css('[aria-label="Transaction status"]')).getText()).includes("Uncommitted transaction"));
    await (await enabledButton(driver, "Commit transaction")).click();
    await waitFor("the commit", async () => (await sorvelBackends(client)).every((b) => b.state !== "idle in transaction"));
    const { rows } = await client.query("SELECT note FROM grid_big WHERE id = 101");
    assert.equal(rows[0].note, null);
    await app.screenshot("grid-09-null-pasted");
  });

  it("commits and rolls back from the menus as the grid's own buttons do", async () => {
    await runSql(driver, "SELECT * FROM grid_big WHERE id BETWEEN 200 AND 203 ORDER BY id", "1–4 of 4");
    const names = async () => (await client.query("SELECT name FROM grid_big WHERE id BETWEEN 200 AND 203 ORDER BY id")).rows.map((row) => row.name);
    const badge = () => driver.executeScript('return document.querySelector(\'.editable-results [aria-label="Transaction status"]\')?.textContent ?? ""');
    const settled = async () => (await sorvelBackends(client)).every((b) => b.state === "idle") && (await badge()) === "No pending changes";

    // An edited cell, then Run > Submit and Commit in the window's menubar: submitted and committed at once.
    await editCell(driver, 0, 1, "name", "menu committed");
    await chooseFromMenubar(driver, "Run", ["Submit and Commit"]);
    await waitFor("the commit", async () => (await settled()) && (await names())[0] === "menu committed");
    assert.deepEqual(await names(), ["menu committed", "n201", "n202", "n203"]);
    await app.screenshot("grid-26-menu-committed");

    // Edited and submitted, then Roll Back from the native menu, then from the menubar with the focus in the
    // SQL editor: either way nothing of it reaches the table and the grid shows the rows as they are.
    for (const [via, value] of [["native", "native rolled back"], ["menubar", "menubar rolled back"]]) {
      await editCell(driver, 1, 1, "name", value);
      await (await enabledButton(driver, "Submit changes")).click();
      await waitFor("the submitted change", async () => (await driver.findElement(By.css('[aria-label="Transaction status"]')).getText()).includes("Uncommitted transaction"));
      await app.screenshot(`grid-27-${via}-submitted`);
      if (via === "native") {
        await driver.executeScript('window.__SORVEL_IPC__.emit("menu-action", "grid.rollback")');
      } else {
        await (await editorContent(driver)).click();
        await chooseFromMenubar(driver, "Run", ["Roll Back"]);
      }
      await waitFor(`the rollback from the ${via} menu`, settled);
      assert.deepEqual(await names(), ["menu committed", "n201", "n202", "n203"]);
      await waitFor("the grid's rows as committed", async () => (await gridRows(driver))[1]?.name === "n201");
      await app.screenshot(`grid-28-${via}-rolled-back`);
    }
  });

  it("exports all matching rows as CSV through the native save dialog, NULL and '' apart", async () => {
    await client.query("UPDATE grid_big SET note = '' WHERE id = 102");
    await runSql(driver, "SELECT id, name, note FROM grid_big WHERE id BETWEEN 100 AND 103 ORDER BY id", "1–4 of 4");
    const destination = join(app.home, "rows.csv");
    await exportThroughChooser(app, "all", destination);
    // The file appears only by the final rename of its temporary sibling.
    await waitFor("the exported file", () => existsSync(destination));
    assert.equal(readFileSync(destination, "utf8"), ROWS_CSV);
    assert.deepEqual(leftovers(app.home), []);
    await app.screenshot("grid-10-exported");
    await closeExportDialog(driver);
  });

  it("imports that CSV with unquoted empty fields as NULL, keeping NULL and '' apart after the commit", async () => {
    await runSql(driver, "SELECT * FROM grid_import ORDER BY id", ["0 rows", "0 of 0 rows"]);
    await (await driver.findElement(By.css('input[aria-label="Import data file"]'))).sendKeys(join(app.home, "rows.csv"));
    const dialog = await driver.wait(located(By.css('[role=dialog][aria-label="Import rows preview"]')), WAIT);
    await dialog.findElement(By.xpath(".//label[contains(., 'Unquoted empty fields are SQL NULL')]/input")).click();
    await waitFor("NULL and the empty string told apart in the preview", async () => {
      const cells = await driver.executeScript('return [...document.querySelectorAll(".import-preview-table tbody td")].map((td) => td.textContent)');
      return cells.join("|") === "100|n100|NULL|101|n101|NULL|102|n102|empty string|103|n103|note 103";
    });
    await app.screenshot("grid-11-import-preview");
    await dialog.findElement(By.xpath(".//button[normalize-space()='Stage 4 rows']")).click();
    await gone(driver, { css: '[role=dialog][aria-label="Import rows preview"]' });
    await waitFor("four staged rows", async () => (await driver.findElements(By.css(".grid-table tr.row-added"))).length === 4);
    await app.screenshot("grid-12-import-staged");
    await (await enabledButton(driver, "Submit changes")).click();
    await waitFor("the submitted import", async () => (await driver.findElement(By.css('[aria-label="Transaction status"]')).getText()).includes("Uncommitted transaction"));
    await (await enabledButton(driver, "Commit transaction")).click();
    await waitFor("the commit", async () => (await sorvelBackends(client)).every((b) => b.state !== "idle in transaction"));
    const { rows } = await client.query("SELECT id, name, note FROM grid_import ORDER BY id");
    assert.deepEqual(rows, [
      { id: 100, name: "n100", note: null },
      { id: 101, name: "n101", note: null },
      { id: 102, name: "n102", note: "" },
      { id: 103, name: "n103", note: "note 103" },
    ]);
  });

  it("edits a value in the cell dialog, refusing invalid JSON, and shows the row in the record inspector", async () => {
    await runSql(driver, "SELECT * FROM grid_import ORDER BY id", "1–4 of 4");
    // A double-click on a JSON value opens the cell dialog.
    await driver.actions().doubleClick(await gridCell(driver, 0, 3)).perform();
    const dialog = await driver.wait(located(By.css('[role=dialog][aria-label="Edit doc value"]')), WAIT);
    // The cell holds NULL: the dialog opens on SQL NULL, and a value is chosen first.
    await choose(driver, "Cell value kind", "Value (empty text is an empty string)");
    const text = await dialog.findElement(By.css('textarea[aria-label="Edit doc"]'));
    // The text is set as an input event: keys for JSON's shifted characters arrive unshifted on the test display.
    const enter = (value) => setFieldValue(driver, text, value);
    await enter('{"tags": ["a", "b"');
    await dialog.findElement(By.xpath(".//button[normalize-space()='Apply value']")).click();
    await driver.wait(located(By.css('[role=dialog][aria-label="Edit doc value"] [role=alert]')), WAIT);
    await app.screenshot("grid-13-cell-dialog-refused");
    await enter('{"tags": ["a", "b"]}');
    await dialog.findElement(By.xpath(".//button[normalize-space()='Format JSON']")).click();
    await waitFor("the formatted JSON", async () => (await text.getAttribute("value")).includes("\n"));
    await app.screenshot("grid-14-cell-dialog");
    await dialog.findElement(By.xpath(".//button[normalize-space()='Apply value']")).click();
    await gone(driver, { css: '[role=dialog][aria-label="Edit doc value"]' });
    await waitFor("the edited cell", async () => JSON.parse((await gridRows(driver))[0].doc).tags?.join() === "a,b");

    await (await gridCell(driver, 1, 2)).click();
    await (await enabledButton(driver, "Record inspector")).click();
    const inspector = await driver.wait(located(By.css('aside[aria-label="Record inspector"]')), WAIT);
    const field = async (name) => (await inspector.findElement(By.css(`textarea[aria-label="${name} value"]`))).getAttribute("value");
    await waitFor("the second row in the inspector", async () => (await field("id")) === "101");
    assert.equal(await field("note"), "NULL");
    await (await enabledButton(driver, "Inspect next row")).click();
    await waitFor("the third row in the inspector", async () => (await field("id")) === "102");
    assert.equal(await field("note"), "");
    await app.screenshot("grid-15-record-inspector");
    await (await enabledButton(driver, "Close record inspector")).click();

    await (await enabledButton(driver, "Submit changes")).click();
    await waitFor("the submitted edit", async () => (await driver.findElement(By.css('[aria-label="Transaction status"]')).getText()).includes("Uncommitted transaction"));
    await (await enabledButton(driver, "Commit transaction")).click();
    await waitFor("the commit", async () => (await sorvelBackends(client)).every((b) => b.state !== "idle in transaction"));
    const { rows } = await client.query("SELECT doc FROM grid_import WHERE id = 100");
    assert.deepEqual(rows[0].doc, { tags: ["a", "b"] });
  });

  it("opens the referenced row and the referencing rows of a record", async () => {
    await client.query("INSERT INTO grid_child VALUES (1, 100), (2, 102), (3, 102)");
    await runSql(driver, "SELECT * FROM grid_child ORDER BY id", "1–3 of 3");
    await (await gridCell(driver, 1, 1)).click();
    await (await enabledButton(driver, "Record inspector")).click();
    const inspector = await driver.wait(located(By.css('aside[aria-label="Record inspector"]')), WAIT);
    await app.screenshot("grid-16-related-in-inspector");
    await driver.wait(located(By.xpath("//aside[@aria-label='Record inspector']//*[@role='group'][@aria-label='Referenced rows']//button[contains(., 'public.grid_import')]")), WAIT).click();
    await waitFor("the referenced row", async () => {
      const shown = await gridRows(driver).catch(() => []);
      return shown.length === 1 && shown[0].id === "102" && shown[0].name === "n102";
    });
    await app.screenshot("grid-17-referenced-row");

    await (await gridCell(driver, 0, 0)).click();
    if ((await driver.findElements(By.css('aside[aria-label="Record inspector"]'))).length === 0) await (await enabledButton(driver, "Record inspector")).click();
    const referencing = await driver.wait(
      located(By.xpath("//aside[@aria-label='Record inspector']//*[@role='group'][@aria-label='Rows referencing this record']//button[contains(., 'public.grid_child')]")),
      WAIT,
    );
    await referencing.click();
    await waitFor("the two referencing rows", async () => {
      const shown = await gridRows(driver).catch(() => []);
      return shown.map((row) => `${row.id}:${row.import_id}`).join() === "2:102,3:102";
    });
    await app.screenshot("grid-18-referencing-rows");
  });

  it("shows a Commit refused by a foreign key beside the grid in full, with the state the server reports", async () => {
    // grid_child references the row of id 102.
    await runSql(driver, "SELECT * FROM grid_import ORDER BY id", "1–4 of 4");
    assert.equal((await gridRows(driver))[2].id, "102");
    await driver.findElement(By.css('button[aria-label="Select row 3"]')).click();
    await (await enabledButton(driver, "Delete selected rows")).click();
    await waitFor("the deleted row", async () => (await driver.findElements(By.css(".grid-table tr.row-deleted"))).length === 1);
    await (await enabledButton(driver, "Commit transaction")).click();
    const shown = await driver.wait(located(By.css(".grid-failure[role=alert]")), WAIT);
    const refusal =
      'update or delete on table "grid_import" violates foreign key constraint "grid_child_import_id_fkey" on table "grid_child" (23503) ' +
      'Key (id)=(102) is still referenced from table "grid_child".';
    // The submission began its own transaction and rolled it back: the server is idle, nothing was saved.
    const sentence = `${refusal} Nothing was saved; the database has no open transaction.`;
    assert.equal(await shown.getText(), sentence);
    assert.ok((await statusText(driver)).includes(sentence));
    assert.equal(await driver.findElement(By.css('[aria-label="Transaction status"] .transaction-badge-text')).getText(), "Staged locally");
    assert.deepEqual((await sorvelBackends(client)).map((b) => b.state).filter((state) => state !== "idle"), []);
    const { rows } = await client.query("SELECT count(*)::int AS n FROM grid_import WHERE id = 102");
    assert.equal(rows[0].n, 1);
    // The whole sentence is on screen beside the grid, not cut off.
    const box = await driver.executeScript(`
      const line = document.querySelector(".grid-failure");
      return { fits: line.scrollWidth <= line.clientWidth + 1, height: line.getBoundingClientRect().height };`);
    assert.ok(box.fits && box.height > 0, JSON.stringify(box));
    await app.screenshot("grid-18b-foreign-key-refused");
    // Reverting the draft leaves the grid as it was; the next grid step starts without the failure.
    await (await enabledButton(driver, "Revert local changes")).click();
    await waitFor("no deleted row", async () => (await driver.findElements(By.css(".grid-table tr.row-deleted"))).length === 0);
  });

  it("shows a refused Commit beside the result it is about only, and Ctrl+Z that undoes the edit takes it away", async () => {
    // A second console on the same session shows grid_child.
    const children = (await client.query("SELECT count(*)::int AS n FROM grid_child")).rows[0].n;
    const activeTab = () => driver.executeScript(`return document.querySelector('.query-tab [role=tab][aria-selected="true"]')?.getAttribute("aria-label") ?? null`);
    const first = await activeTab();
    await press(driver, [Key.CONTROL], "n");
    const second = await waitFor("the second console", async () => {
      const now = await activeTab();
      return now !== null && now !== first && now;
    });
    await runSql(driver, "SELECT * FROM grid_child ORDER BY id", `1–${children} of ${children}`);
    const tab = (label) => driver.findElement(By.css(`.query-tab [role=tab][aria-label="${label}"]`));
    await (await tab(first)).click();
    await waitFor("grid_import's rows", async () => (await gridRows(driver).catch(() => [])).length === 4);
    await driver.findElement(By.css('button[aria-label="Select row 3"]')).click();
    await (await enabledButton(driver, "Delete selected rows")).click();
    await waitFor("the deleted row", async () => (await driver.findElements(By.css(".grid-table tr.row-deleted"))).length === 1);
    await (await enabledButton(driver, "Commit transaction")).click();
    const shown = await driver.wait(located(By.css(".grid-failure[role=alert]")), WAIT);
    assert.match(await shown.getText(), /grid_child_import_id_fkey/);

    await (await tab(second)).click();
    await waitFor("grid_child's rows", async () => (await gridRows(driver).catch(() => [])).length === children);
    assert.equal((await driver.findElements(By.css(".grid-failure"))).length, 0, "grid_child's grid changed nothing");
    await app.screenshot("grid-18c-refusal-not-on-other-result");

    await (await tab(first)).click();
    await driver.wait(located(By.css(".grid-failure[role=alert]")), WAIT);
    await gridCell(driver, 0, 1).click();
    await press(driver, [Key.CONTROL], "z");
    await waitFor("the deletion undone", async () => (await driver.findElements(By.css(".grid-table tr.row-deleted"))).length === 0);
    await waitFor("the refusal gone", async () => (await driver.findElements(By.css(".grid-failure"))).length === 0);
    await app.screenshot("grid-18d-refusal-gone-after-undo");
  });

  it("exports the selected rows as the exact CSV bytes", async () => {
    await runSql(driver, "SELECT * FROM (VALUES ('x,y', NULL::int), ('', 1)) AS t(a, b)", "1–2 of 2");
    await driver.findElement(By.css('button[aria-label="Select row 1"]')).click();
    await driver.actions().keyDown(Key.SHIFT).click(await driver.findElement(By.css('button[aria-label="Select row 2"]'))).keyUp(Key.SHIFT).perform();
    await waitFor("two selected rows", async () => (await driver.findElements(By.css(".grid-table tr.row-selected"))).length === 2);
    const destination = join(app.home, "selected.csv");
    await exportThroughChooser(app, "selected", destination);
    await waitFor("the exported file", () => existsSync(destination));
    assert.deepEqual(readFileSync(destination), Buffer.from('a,b\r\n"x,y",\r\n"",1\r\n'));
    await app.screenshot("grid-19-selected-exported");
    await closeExportDialog(driver);
  });

  it("exports all rows of a filtered, server-sorted result of 100,000 rows in the grid's order", async () => {
    const { rows: bound } = await client.query("SELECT amount FROM grid_big ORDER BY amount OFFSET 99999 LIMIT 1");
    const limit = String(bound[0].amount);
    await runSql(driver, "SELECT * FROM grid_big", await rangeText(driver, 1, 500, ROWS));
    await (await enabledButton(driver, "Sort by amount")).click();
    await (await enabledButton(driver, "Database row filters")).click();
    await driver.wait(located(By.css('[role=dialog][aria-label="Database row filters"]')), WAIT);
    await driver.findElement(By.xpath("//button[normalize-space()='Add condition']")).click();
    await choose(driver, "Filter 1 column", "amount");
    await choose(driver, "Filter 1 operator", "less than or equal");
    await driver.findElement(By.css('input[aria-label="Filter 1 value"]')).sendKeys(limit);
    await driver.findElement(By.xpath("//button[normalize-space()='Apply filters']")).click();
    await waitFor("the filtered page", async () => (await pageRange(driver)) === (await rangeText(driver, 1, 500, 100_000)));
    const page = await gridRows(driver);
    await app.screenshot("grid-20-filtered-100000");

    const destination = join(app.home, "filtered.csv");
    await exportThroughChooser(app, "all", destination);
    await waitFor("the exported file", () => existsSync(destination), 120000);
    const lines = readFileSync(destination, "utf8").split("\r\n");
    assert.equal(lines.pop(), "");
    const { rows: expected } = await client.query("SELECT id, name, note, amount FROM grid_big WHERE amount <= $1 ORDER BY amount", [limit]);
    assert.equal(expected.length, 100_000);
    assert.equal(lines.length, 100_001);
    assert.equal(lines[0], "id,name,note,amount");
    const field = (value) => (value === null ? "" : value === "" || /[",\r\n]/.test(String(value)) ? `"${String(value).replaceAll('"', '""')}"` : String(value));
    const mismatch = expected.findIndex((row, i) => lines[i + 1] !== [row.id, row.name, row.note, row.amount].map(field).join(","));
    assert.equal(mismatch, -1, `line ${mismatch + 2}: ${lines[mismatch + 1]}`);
    const shown = page.map((row) => [row.id, row.name, row.note === "NULL" ? "" : row.note, row.amount].join(","));
    // The grid draws the rows near its viewport: those it drew open the file in the same order.
    assert.ok(shown.length > 0);
    assert.deepEqual(lines.slice(1, 1 + shown.length), shown);
    assert.deepEqual(leftovers(app.home), []);
    await app.screenshot("grid-21-filtered-exported");
    await closeExportDialog(driver);
  });

  it("cancels an export of all rows over an existing file: its bytes kept, no temporary file, no open transaction", async () => {
    await runSql(driver, "SELECT * FROM grid_big", await rangeText(driver, 1, 500, ROWS));
    const destination = join(app.home, "kept.csv");
    writeFileSync(destination, "id,name\r\n1,kept\r\n");
    const old = readFileSync(destination);
    // A million rows stream out in a few seconds, sooner than a poll may come round on two loaded cores. So the
    // table is locked first: the export's backend waits on the lock, visibly, until it is held still (SIGSTOP), the
    // lock is let go, and the backend is let run in short steps until its COPY has sent rows to the temporary
    // file. The cancel then lands mid-way, as it would on a slow server.
    const locker = fixtureClient();
    await locker.connect();
    await locker.query("BEGIN");
    await locker.query("LOCK TABLE grid_big IN ACCESS EXCLUSIVE MODE");
    let stopped = null;
    const pause = (ms) => new Promise((done) => setTimeout(done, ms));
    const written = () => leftovers(app.home).some((name) => statSync(join(app.home, name), { throwIfNoEntry: false })?.size > 0);
    const copying = async (pid) =>
      (await client.query("SELECT 1 FROM pg_stat_activity WHERE pid = $1 AND query LIKE 'COPY (%) TO STDOUT%'", [pid])).rowCount === 1;
    const hold = (async () => {
      const end = Date.now() + 60000;
      while (Date.now() < end) {
        const { rows } = await client.query(
          `SELECT DISTINCT l.pid FROM pg_locks l JOIN pg_stat_activity a USING (pid)
            WHERE a.application_name = 'Sorvel' AND l.relation = 'grid_big'::regclass AND NOT l.granted`,
        );
        if (rows.length === 1) {
          const pid = rows[0].pid;
          process.kill(pid, "SIGSTOP");
          stopped = pid;
          await locker.query("ROLLBACK");
          while (!((await copying(pid)) && written()) && Date.now() < end) {
            process.kill(pid, "SIGCONT");
            await pause(5);
            process.kill(pid, "SIGSTOP");
            await pause(50);
          }
          return;
        }
        await pause(20);
      }
    })();
    try {
      await exportThroughChooser(app, "all", destination, { replace: true });
      await hold;
      assert.ok(stopped, "the export never waited on the locked table");
      assert.ok(written(), "the export never reached the file");
      const dialog = "//*[@role='dialog'][@aria-label='Export query results']";
      const read = (path) => driver.executeScript(`return document.evaluate("${dialog}${path}", document, null, 9, null).singleNodeValue?.textContent ?? ""`);
      await waitFor("rows being written", async () => / rows · /.test(await read("//*[@role='status']")));
      await app.screenshot("grid-22-export-running");
      await driver.findElement(By.xpath(`${dialog}//button[normalize-space()='Cancel export']`)).click();
      await waitFor("the cancel under way", async () => (await read("//*[@role='status']")) === "Canceling export…");
      process.kill(stopped, "SIGCONT");
      await waitFor("the cancel sentence", async () => (await read("//*[@role='alert']")) === "Result export canceled. The destination was not changed.");
    } finally {
      if (stopped) process.kill(stopped, "SIGCONT");
      await locker.end();
    }
    await app.screenshot("grid-23-export-cancelled");
    assert.deepEqual(readFileSync(destination), old);
    assert.deepEqual(leftovers(app.home), []);
    await waitFor("no open transaction", async () => (await sorvelBackends(client)).every((b) => b.state === "idle"));
    await closeExportDialog(driver);
  });

  // Last on purpose: after a right click synthesized by WebKitWebDriver, the characters it types for the rest of
  // the session lose their implied Shift ("(" arrives as "9"; "A" as "a"). That is the driver's key synthesis:
  // it happens as well after a right click on an element the test adds, which only prevents the browser's menu,
  // and an explicit Shift still works; the page sees the keys exactly as sent.
  it("keeps the focus on the active cell while arrow keys bring rows in above and below it", async () => {
    await runSql(driver, "SELECT g AS n, g * 2 AS twice FROM generate_series(1, 400) g", await rangeText(driver, 1, 400, 400));
    await driver.executeScript('document.querySelector(".grid-viewport").scrollTop = 200 * 27');
    const start = await waitFor("row 201 in the window", () => driver.findElement(By.css('td[data-row="row-200"][data-column="0"]')).catch(() => null));
    await start.click();
    const focused = () => driver.executeScript("const e = document.activeElement; return e?.matches('td.cell-active') ? e.getAttribute('data-row') : e?.tagName ?? null");
    await waitFor("row 201's cell to take the focus", async () => (await focused()) === "row-200");
    const frame = () => driver.executeAsyncScript("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));");
    for (const [key, row] of [[Key.ARROW_UP, 170], [Key.ARROW_DOWN, 200]]) {
      for (let i = 0; i < 30; i += 1) {
        await press(driver, [], key);
        await frame();
      }
      assert.equal(await focused(), `row-${row}`);
    }
    await app.screenshot("grid-26-keys-across-bands");
  });

  it("opens the referenced row of a record from the cell's context menu", async () => {
    await runSql(driver, "SELECT * FROM grid_child ORDER BY id", "1–3 of 3");
    const target = () => waitFor("the import_id cell of row 2", () => gridCell(driver, 1, 1).catch(() => null));
    await (await target()).click();
    await driver.actions().contextClick(await target()).perform();
    const item = (test) => driver.wait(located(By.xpath(`//*[@role='menu']//*[@role='menuitem'][${test}]`)), WAIT);
    await (await item("normalize-space()='Related Records'")).click();
    await (await item("normalize-space()='Referenced Rows'")).click();
    const link = await item("contains(., 'public.grid_import')");
    await app.screenshot("grid-24-related-menu");
    await link.click();
    await waitFor("the referenced row", async () => {
      const shown = await gridRows(driver).catch(() => []);
      return shown.length === 1 && shown[0].id === "102" && shown[0].name === "n102";
    });
    await app.screenshot("grid-25-related-from-menu");
  });
});
