// SQL completion in the real editor against the PostgreSQL fixture: an alias's columns after its dot, a reserved
// column name inserted quoted, the foreign-key condition first after ON, no list inside strings or comments, and
// learning: three picks of one column move it above its peers, go to the native side in order and reach the file.
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, connectFixture, editorContent, fixtureClient, Key, press, typeSql, waitFor } from "./console.mjs";
import { newHome, openProjectWindow, screenshot, serviceEnvironment, startSorvel } from "./harness.mjs";

const postgres = serviceEnvironment("postgres");
const keyring = serviceEnvironment("secret-service");

const OBJECTS = [
  "CREATE TABLE cmp_customers (id integer PRIMARY KEY, email text NOT NULL)",
  'CREATE TABLE cmp_orders (id integer PRIMARY KEY, customer_id integer REFERENCES cmp_customers, total numeric, note text, "user" text)',
];
const DROP = "DROP TABLE IF EXISTS cmp_orders, cmp_customers";
const LIST = ".cm-tooltip-autocomplete.sorvel-sql-completion";

/** The open completion list as [label, detail] pairs, or null when none is open. */
const shownOptions = (driver) =>
  driver.executeScript(`
    const list = document.querySelector(${JSON.stringify(LIST)});
    if (!list) return null;
    return [...list.querySelectorAll("li")].map((li) => [
      li.querySelector(".cm-completionLabel")?.textContent ?? "",
      li.querySelector(".cm-completionDetail")?.textContent ?? "",
    ]);`);

const selectedOption = (driver) =>
  driver.executeScript(`return document.querySelector(${JSON.stringify(`${LIST} li[aria-selected] .cm-completionLabel`)})?.textContent ?? null`);

const editorText = (driver) =>
  driver.executeScript('return [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\\n")');


/** The open list once `ready` accepts it: a table's columns and keys arrive when the SQL first names it, and
 *  the open list is run again then. */
/** Puts the caret after "SELECT " of the one-line text. */
async function caretAfterSelect(driver) {
  await driver.actions().sendKeys(Key.HOME).perform();
  for (let i = 0; i < "SELECT ".length; i += 1) await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
}

async function listOpen(driver, ready = () => true) {
  return waitFor("the completion list", async () => {
    const options = await shownOptions(driver);
    return options && options.length > 0 && ready(options) && options;
  });
}

async function closeList(driver) {
  if ((await shownOptions(driver)) === null) return;
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor("the list to close", async () => (await shownOptions(driver)) === null);
}

/** Types the keys, waits for the editor to hold `shown` (typed quotes are closed at once), and checks that no
 *  list opens, even when asked for. */
async function staysClosed(driver, keys, shown = keys, left = 0) {
  const content = await editorContent(driver);
  await content.click();
  await press(driver, [Key.CONTROL], "a");
  await driver.actions().sendKeys(Key.DELETE).perform();
  await driver.actions().sendKeys(keys).perform();
  await waitFor("the typed text", async () => (await editorText(driver)) === shown);
  for (let i = 0; i < left; i += 1) await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
  await new Promise((done) => setTimeout(done, 300));
  assert.equal(await shownOptions(driver), null, `no completion list while typing ${shown}`);
  await press(driver, [Key.CONTROL], Key.SPACE);
  await new Promise((done) => setTimeout(done, 700));
  assert.equal(await shownOptions(driver), null, `no completion list in ${shown}`);
}

describe("SQL completion in the editor", { skip: !postgres || !keyring }, () => {
  let app;
  let driver;
  let client;
  let main;
  let second;
  let file;

  before(async () => {
    client = fixtureClient();
    await client.connect();
    await client.query(DROP);
    for (const sql of OBJECTS) await client.query(sql);
    const home = newHome();
    file = join(home, ".local", "share", "local.sorvel.postgres", "completion-learning.json");
    app = await startSorvel({ home, env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS } });
    driver = app.driver;
    main = await driver.getWindowHandle();
    await connectFixture(driver, client);
    // The catalog has loaded once the fixture's table is offered.
    await typeSql(driver, "SELECT * FROM cmp_ord");
    await waitFor("the fixture's tables in the list", async () => {
      const options = await shownOptions(driver);
      if (options?.some(([label]) => label === "cmp_orders")) return true;
      await press(driver, [Key.CONTROL], Key.SPACE);
      return false;
    }, 60000);
    await closeList(driver);
  });

  after(async () => {
    await app?.stop();
    await client?.query(DROP).catch(() => {});
    await client?.end();
  });

  it("moves a column picked three times above its peers, recording each pick in order", async () => {
    second = await openProjectWindow(app, "Second");
    await driver.executeScript(
      `window.__learningEvents = [];
       window.__SORVEL_SHELL__.listen("completion-learning-changed", (payload) => window.__learningEvents.push(JSON.stringify(payload)));`,
    );
    await driver.switchTo().window(main);
    // Every command the page sends from now on, in order.
    await driver.executeScript("window.__sorvelTest.recordSentCommands()");
    // In the select list nothing is expected of a type, so the table's columns lead the list.
    const text = "SELECT  FROM cmp_orders";
    const columns = ["id", "customer_id", "total", "note", "user"];
    const order = (options) => options.map(([label]) => label).filter((label) => columns.includes(label));
    const ask = async () => {
      await typeSql(driver, text);
      await closeList(driver);
      await caretAfterSelect(driver);
      await press(driver, [Key.CONTROL], Key.SPACE);
      return listOpen(driver, (options) => order(options).length === columns.length);
    };
    assert.deepEqual(order(await ask()), columns);
    await screenshot(app, "completion-before-learning");
    await closeList(driver);
    for (let pick = 0; pick < 3; pick += 1) {
      const options = await ask();
      const steps = options.findIndex(([label]) => label === "note");
      for (let i = 0; i < steps; i += 1) await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
      await waitFor("note selected", async () => (await selectedOption(driver)) === "note");
      await new Promise((done) => setTimeout(done, 500));
      await waitFor("note still selected", async () => (await selectedOption(driver)) === "note");
      await driver.actions().sendKeys(Key.ENTER).perform();
      await waitFor("note inserted", async () => (await editorText(driver)) === "SELECT note FROM cmp_orders");
    }
    const learned = await ask();
    assert.deepEqual(order(learned), ["note", "id", "customer_id", "total", "user"]);
    assert.equal(learned[0][0], "note");
    await screenshot(app, "completion-after-learning");
    await closeList(driver);

    const calls = await waitFor("three recorded picks answered", async () => {
      const got = await driver.executeScript("return window.__sorvelTest.sentCommands()");
      const picks = got.filter(({ command }) => command === "record_completion_selection").map(({ args }) => args);
      return picks.length === 3 && picks;
    });
    const [first] = calls;
    assert.match(first.scope, /^[0-9a-f]{32}$/);
    for (const call of calls) {
      assert.deepEqual([call.scope, call.context, call.candidate], [first.scope, first.context, first.candidate]);
      assert.match(call.selectionId, /^[0-9a-f]{32}$/);
    }
    assert.equal(new Set(calls.map((c) => c.selectionId)).size, 3);

    const expected =
      `{"version":1,"revision":3,"enabled":true,"contexts":[{"scope":"${first.scope}","context":"${first.context}","sequence":3,` +
      `"recent":["${first.candidate}","${first.candidate}","${first.candidate}"],"values":[{"candidate":"${first.candidate}","lastUsed":3}]}],` +
      `"seen":[${calls.map((c) => `"${c.selectionId}"`).join(",")}]}`;
    await waitFor("the learning file", async () => {
      try {
        return readFileSync(file, "utf8") === expected;
      } catch {
        return false;
      }
    });
    assert.equal(statSync(file).mode & 0o777, 0o600);
    await driver.switchTo().window(second);
    const events = await waitFor("three events in the second window", async () => {
      const got = await driver.executeScript("return window.__learningEvents");
      return got.length === 3 && got;
    });
    await driver.switchTo().window(main);
    assert.deepEqual(events.map((state) => JSON.parse(state).revision), [1, 2, 3]);
    assert.equal(events[2], expected);
  });

  it("offers only the alias's columns after its dot and quotes a column named user", async () => {
    await typeSql(driver, "SELECT  FROM cmp_orders o");
    await closeList(driver);
    await caretAfterSelect(driver);
    await driver.actions().sendKeys("o.").perform();
    const options = await listOpen(driver, (shown) => shown.length === 5);
    assert.deepEqual(options, [
      ["id", "o · integer"],
      ["customer_id", "o · integer"],
      ["total", "o · numeric"],
      ["note", "o · text"],
      ["user", "o · text"],
    ]);
    await screenshot(app, "completion-alias-columns");
    await driver.actions().sendKeys("us").perform();
    // The list is made again when the table's details arrive; Enter goes to the list once it has settled.
    await waitFor("user selected", async () => (await selectedOption(driver)) === "user");
    await new Promise((done) => setTimeout(done, 500));
    await waitFor("user still selected", async () => (await selectedOption(driver)) === "user");
    await driver.actions().sendKeys(Key.ENTER).perform();
    const quoted = 'SELECT o."user" FROM cmp_orders o';
    await waitFor("the quoted name", async () => (await editorText(driver)) === quoted, 10000).catch(() => {});
    assert.equal(await editorText(driver), quoted);
  });

  it("puts the foreign-key condition first right after ON", async () => {
    await typeSql(driver, "SELECT * FROM cmp_orders o JOIN cmp_customers c ON ");
    await closeList(driver);
    await press(driver, [Key.CONTROL], Key.SPACE);
    const options = await listOpen(driver, ([first]) => first[0] === "o.customer_id = c.id");
    assert.deepEqual(options[0], ["o.customer_id = c.id", "public.cmp_orders → public.cmp_customers · foreign key"]);
    await screenshot(app, "completion-join-condition");
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor("the condition inserted", async () =>
      (await editorText(driver)) === "SELECT * FROM cmp_orders o JOIN cmp_customers c ON o.customer_id = c.id",
    );
  });

  it("opens no list inside a string or a comment", async () => {
    await staysClosed(driver, "SELECT 'o.", "SELECT 'o.'");
    await staysClosed(driver, "SELECT 1 -- o.");
    // The caret moved back into the comment, after "o.".
    await staysClosed(driver, "SELECT /* cmp_orders o. */ 1", "SELECT /* cmp_orders o. */ 1", 5);
  });

});
