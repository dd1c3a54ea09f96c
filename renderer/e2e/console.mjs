// Steps shared by end-to-end tests and benchmarks that work in a query console: waiting, keys, form fields,
// typing SQL into the editor, connecting the console to the PostgreSQL fixture through the Data Sources dialog, and
// reading and editing the result grid's cells.
import pg from "pg";
import { By, Key, until } from "selenium-webdriver";
import { countElements, dismissGettingStarted, enabled, located, locatedWhen, serviceEnvironment, waitFor } from "./harness.mjs";

// For callers outside the renderer's packages (the benchmarks).
export { By, Key, until, waitFor };

export const WAIT = 30000;

/** A client of the PostgreSQL fixture (or of the cluster `postgres` describes) for checking from another session. */
export function fixtureClient(postgres = serviceEnvironment("postgres")) {
  return new pg.Client({
    host: postgres.SORVEL_TEST_PG_HOST,
    port: Number(postgres.SORVEL_TEST_PG_PORT),
    user: postgres.SORVEL_TEST_PG_USER,
    password: postgres.SORVEL_TEST_PG_PASSWORD,
    database: postgres.SORVEL_TEST_PG_DATABASE,
  });
}

export async function press(driver, modifiers, key) {
  let actions = driver.actions();
  for (const modifier of modifiers) actions = actions.keyDown(modifier);
  actions = actions.sendKeys(key);
  for (const modifier of [...modifiers].reverse()) actions = actions.keyUp(modifier);
  await actions.perform();
}

export async function setField(driver, label, value) {
  const field = await driver.findElement(By.css(`input[aria-label="${label}"]`));
  await field.click();
  await press(driver, [Key.CONTROL], "a");
  await driver.actions().sendKeys(value).perform();
  await waitFor(`${label} to read ${value}`, () =>
    driver.executeScript(`return document.querySelector('input[aria-label="${label}"]')?.value === arguments[0]`, value),
  );
}

/**
 * Gives a text field its whole value in one input event, as a paste does, so React sees the change. The value is set
 * and the event sent in a task of the page: a script WebDriver runs directly has no page script beneath it, so WebKit
 * runs pending microtasks between the event's listeners, and a React update flushed there can write the field's old
 * value back before React's own listener reads the new one.
 */
export function setFieldValue(driver, element, value) {
  return driver.executeAsyncScript(
    `const [input, value, done] = arguments;
     setTimeout(() => {
       const setter = Object.getOwnPropertyDescriptor(input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype, "value").set;
       setter.call(input, value);
       input.dispatchEvent(new Event("input", { bubbles: true }));
       done();
     }, 0);`,
    element,
    value,
  );
}

/**
 * Replaces the editor's text: one line is typed key by key; several lines are pasted through the application's
 * clipboard, since Return would accept a completion that opened while the line was typed. With `caretAfter` the
 * caret then stands just after the first occurrence of that text.
 */
export async function typeSql(driver, text, caretAfter) {
  const content = await editorContent(driver);
  await content.click();
  await press(driver, [Key.CONTROL], "a");
  await driver.actions().sendKeys(Key.DELETE).perform();
  await driver.executeScript("arguments[0].focus()", content);
  if (text.includes("\n")) {
    const copied = await driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1]; window.__sorvelTest.callCommand('copy_text', { text: arguments[0] }).then(done, (e) => done({ thrown: String(e) }));",
      text,
    );
    if (copied?.thrown) throw new Error(copied.thrown);
    await press(driver, [Key.CONTROL], "v");
  } else {
    await driver.actions().sendKeys(text).perform();
  }
  let typed = "";
  await waitFor("the typed text", async () => (typed = await editorText(driver)) === text).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(typed)}`);
  });
  if (caretAfter !== undefined) {
    const at = text.indexOf(caretAfter) + caretAfter.length;
    await press(driver, [Key.CONTROL], Key.HOME);
    for (let i = 0; i < at; i += 1) await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
  }
}

/**
 * Chooses an item of the in-window menubar as a person does: the group's button, then each submenu entry, then the
 * item once it is enabled (a menu's state follows the window's by a render).
 */
export async function chooseFromMenubar(driver, group, path) {
  await driver.findElement(By.xpath(`//div[@role="menubar"]//button[text()="${group}"]`)).click();
  let menu = `[role="menu"][aria-label="${group} menu"]`;
  for (const [index, label] of path.entries()) {
    const item = await driver.wait(locatedWhen(By.css(`${menu} button[aria-label="${label}"]`), enabled), WAIT);
    await item.click();
    if (index < path.length - 1) menu = `[role="menu"][aria-label="${label}"]`;
  }
}

/** The editor's text as its lines show it. */
export function editorText(driver) {
  return driver.executeScript(
    'return [...document.querySelectorAll(".cm-content .cm-line")].map((line) => line.textContent).join("\\n")',
  );
}

/** Backends of the application on the fixture database, with their states. */
export async function sorvelBackends(client) {
  const { rows } = await client.query(
    "SELECT pid, state FROM pg_stat_activity WHERE application_name = 'Sorvel' AND datname = current_database() ORDER BY pid",
  );
  return rows;
}

/** Opens the Data Sources dialog from the console's data-source menu. */
export async function openDataSources(driver) {
  await driver.findElement(By.css('.editor-toolbar [aria-label="Choose data source"]')).click();
  await driver.wait(located(By.xpath("//*[@role='menuitem'][contains(., 'Data Sources')]")), WAIT).click();
  await driver.wait(located(By.css(".connection-form")), WAIT);
}

/** Presses the Data Sources dialog's Connect once it is there and enabled. */
export function pressConnect(driver) {
  return waitFor("the dialog's Connect", () =>
    driver.executeScript(`
      const button = [...document.querySelectorAll("section.connection-manager button[type=submit]")].find((b) => b.textContent.trim() === "Connect");
      if (!button || button.disabled) return false;
      button.click();
      return true;
    `),
  );
}

/**
 * From a first start: closes Getting Started, adds the fixture as a data source and connects the console to it.
 * `beforeApply` runs while the filled form is still open (a screenshot of it, say).
 */
export async function connectFixture(driver, client, postgres = serviceEnvironment("postgres"), beforeApply = async () => {}) {
  await dismissGettingStarted(driver);
  await openDataSources(driver);
  await applyAndConnectFixture(driver, client, postgres, beforeApply);
}

/** In the open Data Sources dialog: fills in the fixture, applies it and connects the console to it. */
export async function applyAndConnectFixture(driver, client, postgres = serviceEnvironment("postgres"), beforeApply = async () => {}) {
  await setField(driver, "Connection name", "Fixture");
  await setField(driver, "Host", postgres.SORVEL_TEST_PG_HOST);
  await setField(driver, "Port", postgres.SORVEL_TEST_PG_PORT);
  await setField(driver, "Database", postgres.SORVEL_TEST_PG_DATABASE);
  await setField(driver, "User", postgres.SORVEL_TEST_PG_USER);
  await setField(driver, "Password", postgres.SORVEL_TEST_PG_PASSWORD);
  await beforeApply();
  await driver.findElement(By.xpath("//button[normalize-space()='Apply']")).click();
  await pressConnect(driver);
  await waitFor("the dialog to close after connecting", async () => (await countElements(driver, By.css(".connection-form"))) === 0);
  await waitFor("a Sorvel backend", async () => (await sorvelBackends(client)).length > 0);
}

/** The grid's loaded rows as the cells show them, by column name, in the grid's order. */
export function gridRows(driver) {
  return driver.executeScript(`
    const names = [...document.querySelectorAll('.grid-table th[role=columnheader] .grid-header-name')].map((n) => n.textContent);
    return [...document.querySelectorAll('.grid-table tr.grid-row')].map((row) => {
      const record = {};
      for (const cell of row.querySelectorAll('td[role=gridcell]')) record[names[Number(cell.getAttribute('aria-colindex')) - 2]] = cell.textContent;
      return record;
    });
  `);
}

export function gridCell(driver, rowIndex, column) {
  return driver.findElement(By.xpath(`(//table[contains(@class,'grid-table')]//tr[contains(@class,'grid-row')])[${rowIndex + 1}]/td[@role='gridcell'][${column + 1}]`));
}

export async function editCell(driver, rowIndex, column, columnName, value) {
  // A double-click that lands while the page replaces the row opens nothing: it is made again.
  const editor = By.css(`input[aria-label="Edit ${columnName}"], textarea[aria-label="Edit ${columnName}"]`);
  const input = await waitFor(`the ${columnName} editor`, async () => {
    // While the page replaces the rows the cell may be missing for a moment: asked again.
    const target = await gridCell(driver, rowIndex, column).catch(() => null);
    if (!target) return null;
    if ((await driver.actions().doubleClick(target).perform().then(() => true, () => false)) === false) return null;
    return driver.wait(located(editor), 2000).catch(() => null);
  });
  await press(driver, [Key.CONTROL], "a");
  await input.sendKeys(value, Key.ENTER);
  await waitFor("the editor to close", async () => (await driver.findElements(editor)).length === 0);
}

/** The editor's text, once it can take a click (its pane is inert while a grid operation ends). */
export function editorContent(driver) {
  return driver.wait(locatedWhen(By.css(".cm-content"), enabled), WAIT);
}

/** The button of that label once it is there and enabled. */
export async function enabledButton(driver, label) {
  return driver.wait(locatedWhen(By.css(`button[aria-label="${label}"]`), enabled), WAIT);
}

/** The status bar's text. */
export function statusText(driver) {
  return driver.executeScript('return document.querySelector(".statusbar")?.textContent ?? ""');
}

/**
 * Waits until the status bar's catalog counts `columns` columns and no details load runs. The details of the tables
 * a console's text names are asked for a moment after typing stops, so right after typing their load may not have
 * begun; while it runs the actions that wait for the project (the query assistant's button among them) are
 * disabled, and a click on one is lost.
 */
export async function catalogDetailsLoaded(driver, columns) {
  const counted = ` / ${columns} column${columns === 1 ? "" : "s"} · `;
  await waitFor(`the catalog's ${columns} columns`, async () => {
    const text = await statusText(driver);
    return text.includes(counted) && !text.includes("Loading database details");
  });
}

/**
 * Presses the key with its modifiers until `locator` is on the page, and answers that element: a loaded display may
 * drop a key, and the window passes over a command while work of its own still runs.
 */
export async function pressUntilShown(driver, modifiers, key, locator, what) {
  return waitFor(what, async () => {
    await press(driver, modifiers, key);
    return driver.wait(located(locator), 5000).catch(() => null);
  });
}
