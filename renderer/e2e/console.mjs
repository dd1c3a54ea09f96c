// Steps shared by end-to-end tests and benchmarks that work in a query console: waiting, keys, form fields,
// typing SQL into the editor, and connecting the console to the PostgreSQL fixture through the Data Sources dialog.
import pg from "pg";
import { By, Key, until } from "selenium-webdriver";
import { countElements, dismissGettingStarted, serviceEnvironment, waitFor } from "./harness.mjs";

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

/** Replaces the editor's text with one line of SQL. */
export async function typeSql(driver, text) {
  const content = await driver.findElement(By.css(".cm-content"));
  await content.click();
  await press(driver, [Key.CONTROL], "a");
  await driver.actions().sendKeys(Key.DELETE).perform();
  await driver.executeScript("arguments[0].focus()", content);
  await driver.actions().sendKeys(text).perform();
  await waitFor("the typed text", () =>
    driver.executeScript('return [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\\n") === arguments[0]', text),
  );
}

/** Backends of the application on the fixture database, with their states. */
export async function sorvelBackends(client) {
  const { rows } = await client.query(
    "SELECT pid, state FROM pg_stat_activity WHERE application_name = 'Sorvel' AND datname = current_database() ORDER BY pid",
  );
  return rows;
}

/** From a first start: closes Getting Started, adds the fixture as a data source and connects the console to it. */
export async function connectFixture(driver, client, postgres = serviceEnvironment("postgres")) {
  await dismissGettingStarted(driver);
  await driver.findElement(By.css('.editor-toolbar [aria-label="Choose data source"]')).click();
  await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitem'][contains(., 'Data Sources')]")), WAIT).click();
  await driver.wait(until.elementLocated(By.css(".connection-form")), WAIT);
  await setField(driver, "Connection name", "Fixture");
  await setField(driver, "Host", postgres.SORVEL_TEST_PG_HOST);
  await setField(driver, "Port", postgres.SORVEL_TEST_PG_PORT);
  await setField(driver, "Database", postgres.SORVEL_TEST_PG_DATABASE);
  await setField(driver, "User", postgres.SORVEL_TEST_PG_USER);
  await setField(driver, "Password", postgres.SORVEL_TEST_PG_PASSWORD);
  await driver.findElement(By.xpath("//button[normalize-space()='Apply']")).click();
  await waitFor("the applied data source", () =>
    driver.executeScript(`
      const button = [...document.querySelectorAll("button[type=submit]")].find((b) => b.textContent.trim() === "Connect");
      if (!button || button.disabled) return false;
      button.click();
      return true;
    `),
  );
  await waitFor("the dialog to close after connecting", async () => (await countElements(driver, By.css(".connection-form"))) === 0);
  await waitFor("a Sorvel backend", async () => (await sorvelBackends(client)).length > 0);
}
