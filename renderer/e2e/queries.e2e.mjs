// The core flow of the product on the real application and the PostgreSQL fixture: add a data source, connect,
// write and run SQL (statement, script), see results, errors and their position, cancel, commit a transaction,
// schema changes reaching completion, and the guard on a session's last console.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { applyAndConnectFixture, editorText, fixtureClient, openDataSources, press, pressConnect, pressUntilShown, sorvelBackends, statusText, typeSql } from "./console.mjs";
import { countElements, dismissGettingStarted, located, newHome, screenshot, screenshotIfFailed, serviceEnvironment, startSorvel, waitFor } from "./harness.mjs";

const WAIT = 20000;
const postgres = serviceEnvironment("postgres");
const secretService = serviceEnvironment("secret-service");
const CANCEL_SQL = "SELECT pg_sleep(30)";

/** Clicks the element once the page holds it still. */
async function click(driver, locator) {
  await waitFor(`${locator} to be clicked`, async () => {
    await driver.wait(located(locator), WAIT);
    await driver.findElement(locator).click();
    return true;
  });
}

async function resultTabs(driver) {
  return driver.executeScript(
    'return [...document.querySelectorAll(".result-tabs [role=tab]")].map((tab) => tab.textContent.trim())',
  );
}

/** The console has finished its run, and its settling, on the page. */
async function settled(driver) {
  await waitFor("the run to settle", () =>
    driver.executeScript('return !document.querySelector(".running-state") && !document.querySelector(".query-tab .spinner")'),
  );
}


/** A plain dump of one schema made by the installed pg_dump, with a row whose text holds an apostrophe. */
async function plainDump(client, schema) {
  await client.query(`DROP SCHEMA IF EXISTS ${schema} CASCADE`);
  await client.query(`CREATE SCHEMA ${schema}; CREATE TABLE ${schema}.notes (id int PRIMARY KEY, note text); INSERT INTO ${schema}.notes VALUES (1, 'it''s here')`);
  const dir = mkdtempSync(join(tmpdir(), "sorvel-dump-"));
  try {
    const file = join(dir, "dump.sql");
    execFileSync("pg_dump", ["--format=plain", `--schema=${schema}`, `--file=${file}`], {
      env: {
        ...process.env,
        PGHOST: postgres.SORVEL_TEST_PG_HOST,
        PGPORT: postgres.SORVEL_TEST_PG_PORT,
        PGUSER: postgres.SORVEL_TEST_PG_USER,
        PGPASSWORD: postgres.SORVEL_TEST_PG_PASSWORD,
        PGDATABASE: postgres.SORVEL_TEST_PG_DATABASE,
      },
    });
    return readFileSync(file, "utf8");
  } finally {
    rmSync(dir, { recursive: true, force: true });
    await client.query(`DROP SCHEMA ${schema} CASCADE`);
  }
}

/** Texts of the Output view's notices. */
async function outputNotices(driver) {
  return driver.executeScript('return [...document.querySelectorAll(".output-notice")].map((line) => line.textContent)');
}

describe("running SQL in the window", () => {
  let app;
  let driver;
  const client = fixtureClient();

  before(async () => {
    await client.connect();
    await client.query("DROP TABLE IF EXISTS e2e_items, t2, e2e_waits");
    await client.query("CREATE TABLE e2e_items (id int PRIMARY KEY, v int NOT NULL)");
    await client.query("CREATE TABLE e2e_waits (note text NOT NULL)");
    await client.query("INSERT INTO e2e_items VALUES (1, 10), (2, 20)");
    app = await startSorvel({
      home: newHome("sorvel-queries-"),
      env: secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {},
    });
    driver = app.driver;
    await driver.wait(located(By.css('.workbench[data-first-run="checked"]')), WAIT);
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "queries", t);
  });

  after(async () => {
    await app?.stop();
    await client.query("DROP TABLE IF EXISTS e2e_items, t2, e2e_waits; DROP SCHEMA IF EXISTS e2e_dump CASCADE").catch(() => undefined);
    await client.end();
  });

  it("adds a data source and connects from a run that waited for one, which runs once; a run whose dialog was cancelled never runs", async () => {
    const notes = async () => (await client.query("SELECT note FROM e2e_waits ORDER BY note")).rows.map((row) => row.note);
    const dialogGone = () => waitFor("the Data Sources dialog to close", async () => (await countElements(driver, By.css(".connection-form"))) === 0);
    await dismissGettingStarted(driver);
    // No data source yet: Ctrl+Enter opens the Data Sources dialog with the INSERT waiting; its Connect runs it.
    await typeSql(driver, "INSERT INTO e2e_waits VALUES ('connected')");
    await press(driver, [Key.CONTROL], Key.ENTER);
    await driver.wait(located(By.css(".connection-form")), WAIT);
    await applyAndConnectFixture(driver, client, postgres, () => screenshot(app, "queries-01-data-source"));
    await waitFor("the waiting INSERT to run", async () => (await notes()).length > 0);
    await settled(driver);
    await screenshot(app, "queries-02-connected");

    // Without a data source again the next run waits in the source menu, then in the dialog; Cancel drops it.
    await click(driver, By.css('.editor-toolbar [aria-label="Choose data source"]'));
    await click(driver, By.xpath("//div[@role='menu']//button[normalize-space()='No data source']"));
    await typeSql(driver, "INSERT INTO e2e_waits VALUES ('cancelled')");
    await press(driver, [Key.CONTROL], Key.ENTER);
    await click(driver, By.xpath("//div[@role='menu']//button[normalize-space()='Data Sources…']"));
    await driver.wait(located(By.css(".connection-form")), WAIT);
    await click(driver, By.xpath("//section[contains(@class,'connection-manager')]//button[normalize-space()='Cancel']"));
    await dialogGone();
    // A later Connect connects the console and runs nothing that was given up.
    await openDataSources(driver);
    await click(driver, By.xpath("//button[contains(@class,'source-list-item')][.//*[contains(normalize-space(),'Fixture')]]"));
    await pressConnect(driver);
    await dialogGone();
    await settled(driver);
    await new Promise((done) => setTimeout(done, 500));
    assert.deepEqual(await notes(), ["connected"]);
  });

  it("runs the statement at the caret with Ctrl+Enter and shows its ten rows as Result 2", async () => {
    await typeSql(driver, "SELECT * FROM generate_series(1,10) g");
    await press(driver, [Key.CONTROL], Key.ENTER);
    await waitFor("Result 2", async () => (await resultTabs(driver)).includes("Result 2"));
    const rows = await waitFor("ten grid rows", async () => {
      const title = await driver.executeScript('return document.querySelector(".result-tab-item.active")?.getAttribute("title")');
      return title?.endsWith("· 10 rows") ? title : null;
    });
    assert.equal(rows, "Result 2 · 10 rows");
    await waitFor("the grid's ten rows", () =>
      driver.executeScript(`return document.querySelectorAll('.grid-table [role=gridcell][data-column="0"]').length === 10`),
    );
    await settled(driver);
    await screenshot(app, "queries-03-result-1");
  });

  it("runs a script of two statements into Result 3 and Result 3-2", async () => {
    await typeSql(driver, "SELECT 1 AS a;\nSELECT 2 AS b;");
    await driver.findElement(By.css('button[aria-label="Run all statements"]')).click();
    await waitFor("Result 3 and Result 3-2", async () => {
      const tabs = await resultTabs(driver);
      return tabs.includes("Result 3") && tabs.includes("Result 3-2");
    });
    await settled(driver);
    await screenshot(app, "queries-04-script");
  });

  it("shows the server's message and SQLSTATE for SELECT 1/0 and marks the statement", async () => {
    await typeSql(driver, "SELECT 1/0");
    await press(driver, [Key.CONTROL], Key.ENTER);
    const error = await driver.wait(located(By.css(".query-error")), WAIT);
    const text = await error.getText();
    assert.match(text, /Query error \/ 22012/);
    assert.match(text, /division by zero/);
    const marked = await driver.wait(located(By.css(".cm-sql-error")), WAIT);
    assert.equal(await marked.getAttribute("title"), "PostgreSQL reported an error here. See the query output for details.");
    await screenshot(app, "queries-05-division-by-zero");
  });

  it("marks exactly the unknown column after a character outside the basic plane", async () => {
    await typeSql(driver, "SELECT '😀', nosuchcol;");
    await press(driver, [Key.CONTROL], Key.ENTER);
    const marked = await driver.wait(located(By.css(".cm-sql-error")), WAIT);
    assert.equal(await marked.getText(), "nosuchcol");
    await screenshot(app, "queries-06-position");
  });

  it("runs only the statement at the caret when a comment touches an operator above it", async () => {
    // The code editor's grammar reads "*/*" as one operator and the comment's apostrophe as a string.
    await typeSql(driver, "UPDATE e2e_items SET v = v*/* don't */2 WHERE id = 2;\nSELECT v AS twenty FROM e2e_items WHERE id = 2;", "SELECT v");
    await press(driver, [Key.CONTROL], Key.ENTER);
    const chooser = await driver.wait(located(By.css('[role="dialog"][aria-label="Statements"]')), WAIT);
    const labels = await driver.executeScript('return [...document.querySelectorAll(".chooser-list .chooser-label")].map((label) => label.textContent)');
    assert.deepEqual(labels, ["Enclosing statement", "All statements"]);
    await chooser.findElement(By.css('input[aria-label="Choose what to execute…"]')).sendKeys(Key.ENTER);
    await waitFor("the SELECT's row", () =>
      driver.executeScript(`return [...document.querySelectorAll('.grid-table [role=gridcell]')].some((cell) => cell.textContent === "20")`),
    );
    await settled(driver);
    const { rows } = await client.query("SELECT v FROM e2e_items WHERE id = 2");
    assert.equal(rows[0].v, 20);
    await screenshot(app, "queries-06b-statement-after-comment");
  });

  it("refuses a script over 2,000,000 bytes in the status line before anything runs", async () => {
    const before = await resultTabs(driver);
    // 2,000,013 bytes, made in the page and pasted: the editor holds it (2 MiB), a run may send 2,000,000.
    const copied = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__sorvelTest.callCommand("copy_text", { text: "SELECT 1;\\n-- " + "x".repeat(2000000) }).then(done, (e) => done({ thrown: String(e) }));`);
    assert.deepEqual(copied, { ok: true, value: null });
    await (await driver.findElement(By.css(".cm-content"))).click();
    await press(driver, [Key.CONTROL], "a");
    await press(driver, [Key.CONTROL], "v");
    await waitFor("the pasted script", () =>
      driver.executeScript('const c = document.querySelector(".cm-content"); return (c?.cmTile ?? c?.cmView)?.view.state.doc.length === 2000013'),
    );
    await driver.findElement(By.css('button[aria-label="Run all statements"]')).click();
    await waitFor("the refusal", async () => (await statusText(driver)).includes("SQL must be smaller than 2 MB."));
    await screenshot(app, "queries-06c-script-too-large");
    await settled(driver);
    assert.deepEqual(await resultTabs(driver), before);
  });

  it("cancels a running pg_sleep from the toolbar", async () => {
    await typeSql(driver, CANCEL_SQL);
    await press(driver, [Key.CONTROL], Key.ENTER);
    const cancel = await driver.wait(located(By.css('.editor-toolbar button[aria-label="Cancel"]')), WAIT);
    await waitFor("the statement to run on the server", async () => {
      const { rows } = await client.query("SELECT 1 FROM pg_stat_activity WHERE query = $1 AND state = 'active'", [CANCEL_SQL]);
      return rows.length > 0;
    });
    await cancel.click();
    const error = await driver.wait(located(By.css(".query-error")), WAIT);
    assert.match(await error.getText(), /Query canceled \/ 57014/);
    await screenshot(app, "queries-07-canceled");
  });

  it("shows an open transaction in the grid's badge and ends it with Commit", async () => {
    await typeSql(driver, "BEGIN;\nUPDATE e2e_items SET v = v + 1 WHERE id = 1;\nSELECT * FROM e2e_items ORDER BY id;");
    await driver.findElement(By.css('button[aria-label="Run all statements"]')).click();
    await waitFor("the SELECT's result", async () => (await resultTabs(driver)).some((tab) => /-3$/.test(tab)));
    await driver.executeScript('[...document.querySelectorAll(".result-tabs [role=tab]")].find((tab) => /-3$/.test(tab.textContent.trim())).click()');
    const badge = await driver.wait(located(By.css('.grid-toolbar [aria-label="Transaction status"]')), WAIT);
    await waitFor("Transaction open", async () => (await badge.getText()).includes("Transaction open"));
    assert.deepEqual((await sorvelBackends(client)).map((b) => b.state).includes("idle in transaction"), true);
    await screenshot(app, "queries-08-transaction-open");
    await driver.findElement(By.css('button[aria-label="Commit transaction"]')).click();
    await waitFor("the transaction to end", async () => (await sorvelBackends(client)).every((b) => b.state !== "idle in transaction"));
    const { rows } = await client.query("SELECT v FROM e2e_items WHERE id = 1");
    assert.equal(rows[0].v, 11);
    await screenshot(app, "queries-09-committed");
  });

  it("reloads the catalog after CREATE TABLE … AS and offers the new table in completion", async () => {
    await typeSql(driver, "CREATE TABLE t2 AS SELECT 1 AS a");
    await press(driver, [Key.CONTROL], Key.ENTER);
    await waitFor("the CREATE's result", async () => (await resultTabs(driver)).some((tab) => tab.startsWith("SELECT")));
    await typeSql(driver, "SELECT * FROM t");
    await press(driver, [Key.CONTROL], " ");
    const option = await waitFor("t2 among the completions", async () => {
      const labels = await driver.executeScript(
        'return [...document.querySelectorAll(".sorvel-sql-completion .cm-completionLabel")].map((label) => label.textContent)',
      );
      return labels.includes("t2") ? labels : null;
    });
    assert.ok(option.includes("t2"));
    await screenshot(app, "queries-10-completion");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  it("asks once for a parameter used twice and inserts its value as a literal", async () => {
    await typeSql(driver, "SELECT :id AS a, :id = :id AS same");
    await press(driver, [Key.CONTROL], Key.ENTER);
    const dialog = await driver.wait(located(By.css('form[aria-label="Query parameters"]')), WAIT);
    const inputs = await dialog.findElements(By.css(".parameter-row input"));
    assert.equal(inputs.length, 1);
    const value = `it's a \\ "quoted" value`;
    await inputs[0].sendKeys(value);
    await screenshot(app, "queries-12-parameters");
    await dialog.findElement(By.xpath(".//button[normalize-space()='Run']")).click();
    const row = await waitFor("the value read back", () =>
      driver.executeScript(`
        const cells = [...document.querySelectorAll('.grid-table [role=gridcell]')].map((cell) => cell.textContent);
        return cells.includes(arguments[0]) ? cells : null;
      `, value),
    );
    assert.equal(row.length, 2);
    assert.equal(row[0], value);
    await settled(driver);
    await screenshot(app, "queries-13-parameters-result");
  });

  it("asks before EXPLAIN ANALYZE and shows the plan in its own tab", async () => {
    await typeSql(driver, "SELECT count(*) FROM e2e_items");
    await driver.findElement(By.xpath("//*[@role='menubar']//*[@role='menuitem'][normalize-space()='Run']")).click();
    await driver.wait(located(By.xpath("//*[@role='menuitem'][contains(., 'Analyze Query')]")), WAIT).click();
    const dialog = await driver.wait(located(By.css('[role="alertdialog"][aria-label="Analyze query"]')), WAIT);
    await screenshot(app, "queries-14-analyze-confirmation");
    await dialog.findElement(By.xpath(".//button[normalize-space()='Execute and analyze']")).click();
    await waitFor("the Analyze tab", () =>
      driver.executeScript(
        `return [...document.querySelectorAll(".query-tab [role=tab]")].some((tab) => tab.getAttribute("aria-label") === "Analyze.sql" && tab.getAttribute("aria-selected") === "true")`,
      ),
    );
    await waitFor("the plan view", () =>
      driver.executeScript(`return document.querySelector('.query-plan [role="tree"]') !== null`),
    );
    await settled(driver);
    await screenshot(app, "queries-15-analyze-plan");
    await press(driver, [Key.CONTROL], "w");
    await waitFor("the Analyze tab to close", async () => {
      const discard = await driver.findElements(By.xpath("//section[@aria-label='Unsaved SQL changes']//button[normalize-space()='Discard']"));
      if (discard.length > 0) await discard[0].click();
      return driver.executeScript(`return ![...document.querySelectorAll(".query-tab [role=tab]")].some((tab) => tab.getAttribute("aria-label") === "Analyze.sql")`);
    });
  });

  it("runs a statement chosen from the statement chooser and moves the caret with Go to Line", async () => {
    await waitFor("the first console", async () => {
      await driver.executeScript(`[...document.querySelectorAll(".query-tab [role=tab]")].find((tab) => tab.getAttribute("aria-label") === "Query 1.sql")?.click()`);
      return driver.executeScript(`return document.querySelector('.query-tab [role=tab][aria-selected="true"]')?.getAttribute("aria-label") === "Query 1.sql"`);
    });
    // The chooser offers what encloses the caret: here the second statement, selected at first, and the whole script.
    await typeSql(driver, "SELECT 'first' AS which;\nSELECT 'second' AS which;\nSELECT 'third' AS which;", "SELECT 'sec");
    await driver.findElement(By.css('button[aria-label="Choose statements to execute"]')).click();
    const chooser = await driver.wait(located(By.css('[role="dialog"][aria-label="Statements"]')), WAIT);
    const labels = await driver.executeScript('return [...document.querySelectorAll(".chooser-list .chooser-label")].map((label) => label.textContent)');
    assert.deepEqual(labels, ["Enclosing statement", "All statements"]);
    await screenshot(app, "queries-16-statement-chooser");
    await chooser.findElement(By.css('input[aria-label="Choose what to execute…"]')).sendKeys(Key.ENTER);
    await waitFor("the chosen statement's row", () =>
      driver.executeScript(`return [...document.querySelectorAll('.grid-table [role=gridcell]')].some((cell) => cell.textContent === "second")`),
    );
    await settled(driver);
    await press(driver, [Key.CONTROL], "l");
    const field = await driver.wait(located(By.css('form[aria-label="Go to Line:Column"] input')), WAIT);
    // The field opens with its text selected; typing replaces it.
    await waitFor("the field to have focus", () => driver.executeScript("return document.activeElement === arguments[0]", field));
    await driver.actions().sendKeys("3:8").perform();
    await waitFor("the typed position", async () => (await field.getAttribute("value")) === "3:8");
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor("the caret on line 3", async () => (await statusText(driver)).includes("Ln 3, Col 8"));
    await screenshot(app, "queries-17-go-to-line");
  });

  it("refuses to close the last console of a session with an open transaction, and closes it after COMMIT", async () => {
    const before = (await sorvelBackends(client)).map((b) => b.pid);
    await press(driver, [Key.CONTROL], "n");
    await driver.executeScript('document.querySelector(".query-tabs .action-menu button, .query-tabs [aria-label=\\"Editor tab options\\"]")?.click()');
    const independent = await driver.wait(located(By.xpath("//*[@role='menuitem'][contains(., 'Independent Session')]")), WAIT);
    await independent.click();
    await typeSql(driver, "BEGIN;");
    await press(driver, [Key.CONTROL], Key.ENTER);
    const fresh = await waitFor("the independent session's backend", async () => {
      const now = await sorvelBackends(client);
      return now.find((b) => !before.includes(b.pid) && b.state === "idle in transaction");
    });
    await settled(driver);
    // The console's text is unsaved: the prompt asks first, and Discard goes on to the session's guard.
    const prompt = By.xpath("//section[@aria-label='Unsaved SQL changes']//button[normalize-space()='Discard']");
    await (await pressUntilShown(driver, [Key.CONTROL], "w", prompt, "the unsaved-changes prompt")).click();
    await waitFor("the refusal", async () => (await statusText(driver)).includes("Commit or roll back this session before closing its last console."));
    await screenshot(app, "queries-18-close-refused");
    await typeSql(driver, "COMMIT;");
    await press(driver, [Key.CONTROL], Key.ENTER);
    await waitFor("the commit", async () => (await sorvelBackends(client)).find((b) => b.pid === fresh.pid)?.state === "idle");
    await settled(driver);
    await (await pressUntilShown(driver, [Key.CONTROL], "w", prompt, "the unsaved-changes prompt")).click();
    await waitFor("the backend to leave", async () => !(await sorvelBackends(client)).some((b) => b.pid === fresh.pid));
  });
  it("runs a plain pg_dump file with Run all, leaving out its psql lines and COPY data and naming them", async () => {
    const dump = await plainDump(client, "e2e_dump");
    assert.match(dump, /^\\restrict /m);
    assert.match(dump, /^\\unrestrict /m);
    assert.match(dump, /it's here/);
    await typeSql(driver, dump);
    await driver.findElement(By.css('button[aria-label="Run all statements"]')).click();
    const notices = await waitFor("the notes on what was left out", async () => {
      await driver.executeScript('[...document.querySelectorAll(".result-tabs [role=tab]")].find((tab) => tab.textContent.trim() === "Output")?.click()');
      const lines = await outputNotices(driver);
      return lines.length >= 2 ? lines : null;
    });
    assert.equal(notices[0], "psql commands are not SQL and were left out: \\restrict, \\unrestrict.");
    assert.match(notices[1], /^COPY e2e_dump\.notes \(id, note\) FROM stdin: COPY from the client is not supported\./);
    await settled(driver);
    await screenshot(app, "queries-19-plain-dump");
    // Every SQL statement ran: the schema, its table and its key are back, without the COPY's row.
    const { rows } = await client.query(
      "SELECT count(*)::int AS n, (SELECT count(*)::int FROM pg_constraint WHERE conname = 'notes_pkey') AS keys FROM e2e_dump.notes",
    );
    assert.deepEqual(rows[0], { n: 0, keys: 1 });
    await client.query("DROP SCHEMA e2e_dump CASCADE");
  });
});
