// Navigation in the real application against the PostgreSQL fixture: Go to Declaration on an alias and on catalog
// objects, definition tabs (reused for a column of the same table, read-only, reloaded), back and forward, a
// password the server refuses while a definition loads, Find Usages with PostgreSQL's dependants, Quick
// Documentation, a hostile table name that definitions and usages address exactly, and the small dialogs.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { after, afterEach, before, describe, it } from "node:test";
import { By, connectFixture, editorContent, fixtureClient, Key, press, statusText, WAIT, waitFor } from "./console.mjs";
import { located, newHome, screenshot, screenshotIfFailed, serviceEnvironment, startSorvel } from "./harness.mjs";

const postgres = serviceEnvironment("postgres");
const keyring = serviceEnvironment("secret-service");
const ROLE = "sorvel_nav";
const HOSTILE = 'nav"; DROP TABLE nav_x; --';
const SCRATCH = "sorvel_nav_scratch";

const quote = (name) => `"${name.replaceAll('"', '""')}"`;
const SQL = [
  "SELECT o.id, o.customer_id, o.total FROM nav_orders o WHERE o.total > 1;",
  "SELECT c.email FROM nav_customers c;",
  `SELECT label FROM ${quote(HOSTILE)};`,
  "SELECT 'g'::nav_rating, 'x'::nav_missing;",
].join("\n");

const OBJECTS = [
  "CREATE TABLE nav_customers (id integer PRIMARY KEY, email text NOT NULL)",
  "CREATE TABLE nav_orders (id integer PRIMARY KEY, customer_id integer REFERENCES nav_customers, total numeric NOT NULL DEFAULT 0)",
  "CREATE VIEW nav_order_totals AS SELECT customer_id, sum(total) AS total FROM nav_orders GROUP BY customer_id",
  `CREATE TABLE ${quote(HOSTILE)} (id integer PRIMARY KEY, label text)`,
  "CREATE TABLE nav_x (id integer)",
  `CREATE VIEW nav_hostile_labels AS SELECT label FROM ${quote(HOSTILE)}`,
  "CREATE VIEW nav_x_ids AS SELECT id FROM nav_x",
  "CREATE TYPE nav_rating AS ENUM ('g', 'pg')",
];
const DROP = `DROP VIEW IF EXISTS nav_order_totals, nav_hostile_labels, nav_x_ids; DROP TABLE IF EXISTS nav_orders, nav_customers, ${quote(HOSTILE)}, nav_x; DROP TYPE IF EXISTS nav_rating`;

/** The state of the editor on screen: its text, selection and whether it takes input. */
const editorState = (driver) =>
  driver.executeScript(`
    const content = document.querySelector(".cm-content");
    const view = (content?.cmTile ?? content?.cmView)?.view;
    if (!view) return null;
    const { from, to } = view.state.selection.main;
    return { from, to, text: view.state.doc.toString(), readOnly: view.state.readOnly, selected: view.state.sliceDoc(from, to) };`);

const activeTab = (driver) =>
  driver.executeScript(`return document.querySelector('.query-tab [role=tab][aria-selected="true"]')?.getAttribute("aria-label") ?? null`);
const tabLabels = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll(".query-tab [role=tab]")].map((tab) => tab.getAttribute("aria-label"))`);

/** Closes the open popup with Escape and waits for the editor to have focus again, as it gets it back. */
async function closePopup(driver, selector) {
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor("the popup to close", async () => (await driver.findElements(By.css(selector))).length === 0);
  await waitFor("the editor to have focus", () => driver.executeScript('return document.activeElement?.classList.contains("cm-content") === true'));
}


/** Puts the caret inside the `occurrence`-th `needle` of the console text, `into` characters in, with Go to Line. */
async function caretAt(driver, needle, into = 1, occurrence = 1) {
  let at = -1;
  for (let i = 0; i < occurrence; i += 1) at = SQL.indexOf(needle, at + 1);
  assert.ok(at >= 0, `${needle} is in the console text`);
  const offset = at + into;
  const before = SQL.slice(0, offset).split("\n");
  const position = `${before.length}:${before.at(-1).length + 1}`;
  await press(driver, [Key.CONTROL], "l");
  const field = await driver.wait(located(By.css('form[aria-label="Go to Line:Column"] input')), WAIT);
  await waitFor("the field to have focus", () => driver.executeScript("return document.activeElement === arguments[0]", field));
  await driver.actions().sendKeys(position).perform();
  await waitFor("the typed position", async () => (await field.getAttribute("value")) === position);
  await driver.actions().sendKeys(Key.ENTER).perform();
  await waitFor(`the caret at ${position}`, async () => (await editorState(driver))?.from === offset);
  await waitFor("the editor to have focus", () => driver.executeScript('return document.activeElement?.classList.contains("cm-content") === true'));
  return offset;
}

async function selectTab(driver, label) {
  await waitFor(`the tab ${label}`, async () => {
    await driver.executeScript(`[...document.querySelectorAll(".query-tab [role=tab]")].find((tab) => tab.getAttribute("aria-label") === arguments[0])?.click()`, label);
    return (await activeTab(driver)) === label;
  });
}

/** Waits for a definition tab other than `except` to be active, and answers its label and editor state. */
async function definitionShown(driver, what, except = null) {
  return waitFor(what, async () => {
    const label = await activeTab(driver);
    if (!label || label === except || label === "Query 1.sql") return null;
    if ((await driver.findElements(By.css(".definition-source-banner"))).length === 0) return null;
    const state = await editorState(driver);
    return state?.readOnly ? { label, ...state } : null;
  });
}

async function run(client, sql) {
  return (await client.query(sql)).rows;
}

describe("navigation against the PostgreSQL fixture", { skip: !postgres || !keyring }, () => {
  const admin = fixtureClient(postgres);
  const first = randomBytes(12).toString("hex");
  const second = randomBytes(12).toString("hex");
  let app;
  let driver;

  before(async () => {
    await admin.connect();
    await admin.query(DROP);
    await admin.query(`DROP ROLE IF EXISTS ${ROLE}`);
    await admin.query(`CREATE ROLE ${ROLE} LOGIN PASSWORD '${first}'`);
    for (const sql of OBJECTS) await admin.query(sql);
    await admin.query(`GRANT SELECT ON nav_customers, nav_orders, nav_order_totals, ${quote(HOSTILE)}, nav_x, nav_hostile_labels, nav_x_ids TO ${ROLE}`);
    app = await startSorvel({ home: newHome("sorvel-e2e-navigation-"), env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS } });
    driver = app.driver;
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "navigation", t);
  });

  after(async () => {
    await app?.stop();
    await admin.query(DROP).catch(() => undefined);
    await admin.query(`DROP DATABASE IF EXISTS ${SCRATCH}`).catch(() => undefined);
    await admin.query(`DROP OWNED BY ${ROLE}`).catch(() => undefined);
    await admin.query(`DROP ROLE IF EXISTS ${ROLE}`).catch(() => undefined);
    await admin.end();
  });

  it("connects as a role of its own and finds the tables in its catalog", async () => {
    await connectFixture(driver, admin, { ...postgres, SORVEL_TEST_PG_USER: ROLE, SORVEL_TEST_PG_PASSWORD: first });
    // Several lines go in through the application's clipboard: Return would accept a completion opened while typing.
    const copied = await app.call("copy_text", { text: SQL });
    assert.equal(copied.ok, true);
    await (await editorContent(driver)).click();
    await press(driver, [Key.CONTROL], "a");
    await press(driver, [Key.CONTROL], "v");
    await waitFor("the pasted text", async () => (await editorState(driver))?.text === SQL);
    // The console's catalog arrives after connecting: Quick Documentation knows the table once it is there.
    await caretAt(driver, "nav_orders", 2);
    await waitFor("the catalog's nav_orders", async () => {
      await driver.actions().sendKeys(Key.F1).perform();
      // Without the table in the catalog the status bar says so and no popup opens.
      const popup = await waitFor("a popup or a status", async () => {
        const found = await driver.findElements(By.css(".sql-symbol-popup"));
        if (found.length > 0) return found;
        return (await statusText(driver)).includes("No cached SQL declaration") ? [] : null;
      }, 5000).catch(() => []);
      if (popup.length === 0) return false;
      const text = await popup[0].getText().catch(() => "");
      await closePopup(driver, ".sql-symbol-popup");
      return text.includes("nav_orders") && text.includes("customer_id");
    });
  });

  it("Go to Declaration on an alias selects it, and again on the alias lists its usages", async () => {
    const aliasAt = SQL.indexOf(" o WHERE") + 1;
    await caretAt(driver, "o.id", 1);
    await press(driver, [Key.CONTROL], "b");
    let seen = null;
    await waitFor("the alias selected", async () => {
      seen = { ...(await editorState(driver)), text: undefined, status: await statusText(driver), page: await driver.executeScript(`return { active: document.activeElement?.outerHTML.slice(0, 120), overlay: [...document.querySelectorAll('[role="menu"], [role="dialog"], [role="alertdialog"], .shortcut-popover, .modal-backdrop')].map((e) => e.outerHTML.slice(0, 150)) }`) };
      return seen.from === aliasAt && seen.to === aliasAt + 1;
    }).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(seen)}`));
    await screenshot(app, "navigation-01-alias-declaration");
    await press(driver, [Key.CONTROL], "b");
    const popup = await driver.wait(located(By.css('section.find-usages-popup[aria-label="Find Usages"]')), WAIT);
    const usages = await waitFor("the alias's usages", async () => {
      const options = await popup.findElements(By.css('[role="listbox"][aria-label="SQL usages"] [role="option"]'));
      return options.length >= 4 ? options.length : null;
    });
    assert.equal(usages, 4, "every reference to the alias in its statement");
    // A local symbol stays in its document: no project scope is offered.
    assert.equal((await popup.findElements(By.xpath(".//button[normalize-space()='Add SQL Folder…']"))).length, 0);
    await screenshot(app, "navigation-02-alias-usages");
    await closePopup(driver, ".find-usages-popup");
  });

  let definitionLabel;
  it("a table's declaration opens its definition; back and forward restore both ranges; a column reuses the tab", async () => {
    const start = await caretAt(driver, "nav_orders", 4);
    await press(driver, [Key.CONTROL], "b");
    const table = await definitionShown(driver, "the definition of nav_orders");
    definitionLabel = table.label;
    // Named by its object: a tab named by the quoted qualified name would read "public"… like every other.
    assert.equal(definitionLabel, "nav_orders.sql");
    assert.match(table.text, /CREATE TABLE[^;]*nav_orders/);
    assert.match(table.text, /REFERENCES[^;]*nav_customers/);
    assert.equal(table.selected.includes("nav_orders"), true, `the table's name is selected, not ${JSON.stringify(table.selected)}`);
    await screenshot(app, "navigation-03-table-definition");

    await press(driver, [Key.CONTROL], "[");
    await waitFor("back in the console", async () => (await activeTab(driver)) === "Query 1.sql");
    await waitFor("the range the jump started from", async () => {
      const state = await editorState(driver);
      return state.from === start && state.to === start && !state.readOnly;
    });
    await press(driver, [Key.CONTROL], "]");
    await waitFor("forward in the definition", async () => {
      const state = await editorState(driver);
      return (await activeTab(driver)) === definitionLabel && state.from === table.from && state.to === table.to;
    });

    await press(driver, [Key.CONTROL], "[");
    await waitFor("back in the console", async () => (await activeTab(driver)) === "Query 1.sql");
    const tabs = await tabLabels(driver);
    await caretAt(driver, "o.total", 3);
    await press(driver, [Key.CONTROL], "b");
    const column = await definitionShown(driver, "the definition of nav_orders at its column");
    assert.equal(column.label, definitionLabel);
    assert.deepEqual(await tabLabels(driver), tabs, "the column's definition reuses its table's tab");
    assert.equal(column.text, table.text);
    assert.match(column.selected, /total/);
    await screenshot(app, "navigation-04-column-in-table-definition");
  });

  it("shows a definition read-only with its source and reloads it", async () => {
    const before = await editorState(driver);
    await (await editorContent(driver)).click();
    await driver.actions().sendKeys("typed", Key.BACK_SPACE, Key.ENTER).perform();
    await press(driver, [Key.CONTROL], "v");
    assert.equal((await editorState(driver)).text, before.text, "typing, pasting and deleting change nothing");
    const banner = await driver.findElement(By.css(".definition-source-banner"));
    assert.match(await banner.getText(), /DDL source · Read-only/);
    await banner.findElement(By.xpath(".//button[normalize-space()='Reload definition']")).click();
    await waitFor("the reloaded definition", async () => {
      const button = await driver.findElement(By.xpath("//div[contains(@class,'definition-source-banner')]//button"));
      return (await button.isEnabled()) && (await activeTab(driver)) === definitionLabel && (await editorState(driver)).text === before.text;
    });
    await screenshot(app, "navigation-05-definition-view");
  });

  it("asks for the password the server now wants while a definition loads, then shows the definition without another click", async () => {
    await admin.query(`ALTER ROLE ${ROLE} PASSWORD '${second}'`);
    await selectTab(driver, "Query 1.sql");
    await caretAt(driver, "nav_customers", 4);
    await press(driver, [Key.CONTROL], "b");
    const prompt = await driver.wait(located(By.css('form[aria-label="Password for Fixture"]')), WAIT);
    assert.match(await prompt.getText(), /password authentication failed/);
    await screenshot(app, "navigation-06-password-prompt");
    const field = await prompt.findElement(By.css('input[type="password"]'));
    await waitFor("the password field to have focus", () => driver.executeScript("return document.activeElement === arguments[0]", field));
    await driver.actions().sendKeys(second, Key.ENTER).perform();
    const customers = await definitionShown(driver, "the definition of nav_customers", definitionLabel);
    assert.match(customers.text, /CREATE TABLE[^;]*nav_customers/);
    assert.equal((await driver.findElements(By.css('form[aria-label="Password for Fixture"]'))).length, 0);
    await screenshot(app, "navigation-07-definition-after-password");
  });

  it("Go to Declaration on an unqualified type of the search path opens its definition; an unknown type says so", async () => {
    await selectTab(driver, "Query 1.sql");
    await caretAt(driver, "nav_rating", 3);
    await press(driver, [Key.CONTROL], "b");
    const type = await definitionShown(driver, "the definition of nav_rating", definitionLabel);
    assert.match(type.text, /CREATE TYPE[^;]*nav_rating[^;]*ENUM/);
    assert.equal(type.label, "nav_rating.sql");
    await screenshot(app, "navigation-07b-type-definition");

    await selectTab(driver, "Query 1.sql");
    await caretAt(driver, "nav_missing", 3);
    await press(driver, [Key.CONTROL], "b");
    await waitFor("the sentence", async () => (await statusText(driver)).includes("No cached SQL declaration was found at the caret."));
    await screenshot(app, "navigation-07c-unknown-type");
  });

  it("Find Usages on a table lists its uses in the console and PostgreSQL's dependants; a dependant opens its definition", async () => {
    await selectTab(driver, "Query 1.sql");
    await caretAt(driver, "nav_orders", 1);
    await press(driver, [Key.ALT], Key.F7);
    const popup = await driver.wait(located(By.css("section.find-usages-popup")), WAIT);
    const catalog = await waitFor("the catalog's dependants", async () => {
      const entries = await popup.findElements(By.css('[role="listbox"][aria-label="Catalog usages"] [role="option"]'));
      const texts = await Promise.all(entries.map((entry) => entry.getText()));
      return texts.some((text) => text.includes("nav_order_totals")) ? texts : null;
    });
    assert.ok(!catalog.some((text) => text.includes("nav_x")), catalog.join(" | "));
    // The dependant view is named a view (PostgreSQL's dependency search calls every relation a table).
    assert.match(catalog.find((text) => text.includes("nav_order_totals")), /nav_order_totals\s*view · View query dependency$/);
    // Every count of the summary says its word in its number ("1 usage in 1 document").
    const summary = await popup.findElement(By.css(".find-usages-summary")).getText();
    const counts = [...summary.matchAll(/(\d+) (usage|document)(s?)\b/g)];
    assert.ok(counts.length >= 2, summary);
    for (const [, count, , plural] of counts) assert.equal(plural === "", Number(count) === 1, summary);
    const lines = await popup.findElements(By.css('[role="listbox"][aria-label="SQL usages"] [role="option"]'));
    assert.ok(lines.length >= 1);
    assert.match(await popup.getText(), /Catalog dependencies reported by PostgreSQL/);
    await screenshot(app, "navigation-08-find-usages");
    const view = await popup.findElement(By.xpath(".//*[@role='listbox'][@aria-label='Catalog usages']//*[@role='option'][contains(., 'nav_order_totals')]"));
    await view.click();
    const shown = await definitionShown(driver, "the view's definition", definitionLabel);
    assert.match(shown.text, /VIEW[^;]*nav_order_totals/);
  });

  it("Quick Documentation on a column shows its type, key and the foreign key that includes it", async () => {
    await selectTab(driver, "Query 1.sql");
    await caretAt(driver, "customer_id", 3);
    await driver.actions().sendKeys(Key.F1).perform();
    const popup = await driver.wait(located(By.css("section.sql-symbol-popup")), WAIT);
    const text = await popup.getText();
    assert.match(text, /Nullable\s*Yes/);
    assert.match(text, /Primary key\s*No/);
    assert.match(text, /public\.nav_orders \(customer_id\) → public\.nav_customers \(id\)/);
    await screenshot(app, "navigation-09-quick-documentation");
    await closePopup(driver, ".sql-symbol-popup");
  });

  it("a hostile table name: its definition rebuilds exactly that table and its usages are its own", async () => {
    await selectTab(driver, "Query 1.sql");
    await caretAt(driver, quote(HOSTILE), 3);
    await press(driver, [Key.CONTROL], "b");
    const shown = await definitionShown(driver, "the hostile table's definition", definitionLabel);
    assert.ok(shown.text.includes(quote(HOSTILE)), shown.text);
    // The rebuilt DDL, run on an empty database, makes that one table and nothing else.
    await admin.query(`DROP DATABASE IF EXISTS ${SCRATCH}`);
    await admin.query(`CREATE DATABASE ${SCRATCH}`);
    const scratch = fixtureClient({ ...postgres, SORVEL_TEST_PG_DATABASE: SCRATCH });
    await scratch.connect();
    try {
      await scratch.query(shown.text);
      const columns = "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod) AS type, a.attnotnull FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r' AND a.attnum > 0 ORDER BY 1, 2";
      const rebuilt = await run(scratch, columns);
      assert.deepEqual([...new Set(rebuilt.map((row) => row.relname))], [HOSTILE]);
      const original = (await admin.query(columns.replace("ORDER BY", () => "AND c.relname = $1 ORDER BY"), [HOSTILE])).rows;
      assert.deepEqual(rebuilt, original);
    } finally {
      await scratch.end();
    }
    assert.deepEqual(await run(admin, "SELECT count(*)::int AS n FROM nav_x"), [{ n: 0 }], "nav_x is untouched");

    await selectTab(driver, "Query 1.sql");
    await caretAt(driver, quote(HOSTILE), 3);
    await press(driver, [Key.ALT], Key.F7);
    const popup = await driver.wait(located(By.css("section.find-usages-popup")), WAIT);
    const catalog = await waitFor("the hostile table's dependants", async () => {
      const entries = await popup.findElements(By.css('[role="listbox"][aria-label="Catalog usages"] [role="option"]'));
      const texts = await Promise.all(entries.map((entry) => entry.getText()));
      return texts.length > 0 ? texts : null;
    });
    assert.ok(catalog.some((text) => text.includes("nav_hostile_labels")), catalog.join(" | "));
    assert.ok(!catalog.some((text) => text.includes("nav_x_ids")), catalog.join(" | "));
    await screenshot(app, "navigation-10-hostile-usages");
    await closePopup(driver, ".find-usages-popup");

    // Select in Database Explorer reveals the same table in the tree.
    await press(driver, [Key.ALT, Key.SHIFT], "b");
    await waitFor("the table selected in the explorer", () =>
      driver.executeScript(`return [...document.querySelectorAll('.explorer-tree [role="treeitem"][aria-selected="true"] .explorer-label')].some((label) => label.textContent === arguments[0])`, HOSTILE),
    );
    await screenshot(app, "navigation-11-hostile-in-explorer");
    assert.equal(await statusText(driver).then((text) => text.includes("no cached")), false);
  });

  it("the small dialogs and menus: rename, editor and tab menus, About, shortcuts, unsaved changes", async () => {
    await selectTab(driver, "Query 1.sql");
    const tab = await driver.findElement(By.css('.query-tab [role=tab][aria-label="Query 1.sql"]'));
    await driver.actions().contextClick(tab).perform();
    const rename = await driver.wait(located(By.xpath("//*[@role='menuitem'][contains(., 'Rename…')]")), WAIT);
    await screenshot(app, "dialogs-01-tab-menu");
    await rename.click();
    const dialog = await driver.wait(located(By.css('form[aria-label="Rename Query Console"]')), WAIT);
    const field = await dialog.findElement(By.css("input"));
    await waitFor("the name selected in the field", () =>
      driver.executeScript("const f = arguments[0]; return document.activeElement === f && f.selectionStart === 0 && f.selectionEnd === f.value.length", field),
    );
    await driver.actions().sendKeys("   ").perform();
    await waitFor("the empty name refused", async () => (await dialog.getText()).includes("Enter a name."));
    await screenshot(app, "dialogs-02-rename-refused");
    await press(driver, [Key.CONTROL], "a");
    await driver.actions().sendKeys("orders work").perform();
    await dialog.findElement(By.xpath(".//button[normalize-space()='Rename']")).click();
    await waitFor("the renamed tab", async () => (await activeTab(driver)) === "orders work.sql");

    await driver.actions().contextClick(await editorContent(driver)).perform();
    await driver.wait(located(By.xpath("//*[@role='menuitem'][contains(., 'Quick Documentation')]")), WAIT);
    await screenshot(app, "dialogs-03-editor-menu");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the menu to close", async () => (await driver.findElements(By.xpath("//*[@role='menuitem'][contains(., 'Quick Documentation')]"))).length === 0);

    await driver.findElement(By.xpath("//*[@role='menubar']//*[@role='menuitem'][normalize-space()='Help']")).click();
    await driver.wait(located(By.xpath("//*[@role='menuitem'][contains(., 'About Sorvel')]")), WAIT).click();
    const about = await driver.wait(located(By.css('section[aria-label="About Sorvel"]')), WAIT);
    assert.match(await about.getText(), /Version 1\.0\.0 · Build [0-9a-f]{7}/);
    await screenshot(app, "dialogs-04-about");
    await about.findElement(By.css('button[aria-label="Close about"]')).click();
    await waitFor("About to close", async () => (await driver.findElements(By.css('section[aria-label="About Sorvel"]'))).length === 0);

    await driver.findElement(By.css('button.help-button[aria-label="Keyboard shortcuts"]')).click();
    const shortcuts = await driver.wait(located(By.css(".shortcut-popover")), WAIT);
    assert.match(await shortcuts.getText(), /At your fingertips/);
    await screenshot(app, "dialogs-05-shortcuts");
    await shortcuts.findElement(By.css('button[aria-label="Close shortcuts"]')).click();
    await waitFor("the shortcuts to close", async () => (await driver.findElements(By.css(".shortcut-popover"))).length === 0);

    await press(driver, [Key.CONTROL], "w");
    const unsaved = await driver.wait(located(By.css('section[aria-label="Unsaved SQL changes"]')), WAIT);
    assert.match(await unsaved.getText(), /Save changes to orders work\.sql\?/);
    await screenshot(app, "dialogs-06-unsaved-changes");
    await unsaved.findElement(By.xpath(".//button[normalize-space()='Cancel']")).click();
    await waitFor("the prompt to close, the tab kept", async () =>
      (await driver.findElements(By.css('section[aria-label="Unsaved SQL changes"]'))).length === 0 && (await activeTab(driver)) === "orders work.sql",
    );
  });
});
