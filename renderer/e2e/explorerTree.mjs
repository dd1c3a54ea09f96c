// Steps shared by the end-to-end cases of the Database Explorer: a project seeded with data sources of the
// PostgreSQL fixture, the drawn tree rows, expanding a row with the keyboard and choosing from a row's menu.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { dismissGettingStarted, enabled, located, locatedWhen, pageRead, serviceEnvironment } from "./harness.mjs";

const WAIT = 20000;

// An XPath string literal for text with either kind of quote.
export const literal = (text) => (text.includes("'") ? `concat('${text.replaceAll("'", `', "'", '`)}')` : `'${text}'`);

/** A data source of the PostgreSQL fixture whose password comes from Sorvel's environment (SORVEL_E2E_PASSWORD). */
export function fixtureSource(id, name, fixture = serviceEnvironment("postgres")) {
  const config = {
    name,
    host: fixture.SORVEL_TEST_PG_HOST,
    port: Number(fixture.SORVEL_TEST_PG_PORT),
    database: fixture.SORVEL_TEST_PG_DATABASE,
    user: fixture.SORVEL_TEST_PG_USER,
    password: "",
    tls: "disable",
    searchPath: null,
    sslRootCert: null,
    readOnly: false,
    ssh: null,
    credentialSources: { databasePassword: { provider: "environment", variable: "SORVEL_E2E_PASSWORD" } },
  };
  return { id, config, sourcePath: null, sourceId: null, warnings: [], requiresPassword: false };
}

/** The workspace of `home`: one project with these data sources and one console "Query 1" bound to none. */
export function seedWorkspace(home, { id, name, sources }) {
  const tab = { id: `${id}-tab`, name: "Query 1", sql: "", savedSql: "", path: null };
  const project = { id, name, profiles: sources, tabs: [tab], activeTabId: tab.id, history: [] };
  const folder = join(home, ".local", "share", "local.sorvel.postgres");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "projects.json"), JSON.stringify({ version: 1, activeProjectId: project.id, projects: [project] }));
}


// A workspace with a data source is no first run: Getting Started stays closed.
export async function workbenchReady(driver) {
  await dismissGettingStarted(driver);
  await driver.wait(located(By.css('.explorer-tree [role="treeitem"]')), WAIT);
}

// The labels of the drawn rows, top to bottom, each with its depth.
export const rows = (driver) =>
  driver.executeScript(`
    return [...document.querySelectorAll('.explorer-tree [role="treeitem"]')]
      .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
      .map((row) => ({
        label: row.querySelector('.explorer-label').textContent,
        depth: Number(row.getAttribute('aria-level')) - 1,
        kind: [...row.classList].find((name) => name.startsWith('explorer-') && name !== 'explorer-row').slice(9),
        selected: row.getAttribute('aria-selected') === 'true',
        expanded: row.getAttribute('aria-expanded'),
        primaryKey: row.classList.contains('primary-key'),
        busy: row.getAttribute('aria-busy') === 'true',
      }));`);

export const labels = async (driver) => (await rows(driver)).map((row) => row.label);

export async function waitForLabels(driver, wanted, absent = []) {
  let last = [];
  await driver
    .wait(async () => {
      last = await pageRead(() => labels(driver), last);
      return wanted.every((label) => last.includes(label)) && absent.every((label) => !last.includes(label));
    }, WAIT)
    .catch(() => assert.fail(`the tree never showed ${wanted.join(", ")} without ${absent.join(", ")}; it showed ${last.join(", ")}`));
}

// The drawn row of that kind and label; with a schema, the first one below that schema's row.
export async function rowNamed(driver, label, kind, schema = null) {
  const row = await driver.executeScript(
    `const [label, kind, schema] = arguments;
     let current = null;
     for (const row of [...document.querySelectorAll('.explorer-tree [role="treeitem"]')].sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))) {
       const text = row.querySelector('.explorer-label').textContent;
       if (row.classList.contains('explorer-schema')) current = text;
       if (text === label && row.classList.contains('explorer-' + kind) && (schema === null || current === schema)) return row;
     }
     return null;`,
    label,
    kind,
    schema,
  );
  if (!row) throw new Error(`no ${kind} row ${label}${schema ? ` in ${schema}` : ""}; the tree showed ${(await labels(driver)).join(", ")}`);
  return row;
}

// A click on the row's label, found afresh: a row the page drew again meanwhile counts as not yet clicked.
const clickRow = (driver, label, kind, schema) => pageRead(async () => (await rowNamed(driver, label, kind, schema)).findElement(By.css(".explorer-label")).click());

// Focuses the row with a click on its label; a row the page drew again meanwhile is found afresh. Answers its key.
export async function focusRow(driver, label, kind, schema = null) {
  const key = await (await rowNamed(driver, label, kind, schema)).getAttribute("data-key");
  await driver
    .wait(async () => {
      if ((await focusedRow(driver)) === key) return true;
      await clickRow(driver, label, kind, schema);
      return false;
    }, WAIT)
    .catch(() => assert.fail(`${kind} ${label} never had focus`));
  return key;
}

const focusedRow = (driver) => driver.executeScript("return document.activeElement?.dataset?.key ?? null");

// Expands with the keyboard, which never collapses a row that opened on its own meanwhile.
// The key goes to the row once it has focus.
export async function expand(driver, label, kind, schema = null) {
  const expanded = () => pageRead(async () => (await (await rowNamed(driver, label, kind, schema)).getAttribute("aria-expanded")) === "true", false);
  if (await expanded()) return;
  const key = await focusRow(driver, label, kind, schema);
  await driver.switchTo().activeElement().sendKeys(Key.ARROW_RIGHT);
  // A row drawn again between the focus check and the key loses the focus and the key with it: focus it and
  // press again (Right never collapses a row).
  await driver
    .wait(async () => {
      if (await expanded()) return true;
      if ((await focusedRow(driver)) === key) await driver.switchTo().activeElement().sendKeys(Key.ARROW_RIGHT);
      else await clickRow(driver, label, kind, schema);
      return false;
    }, WAIT)
    .catch(async () => assert.fail(`${kind} ${label} did not expand; the tree showed ${JSON.stringify(await rows(driver))}`));
}

export async function chooseFromMenu(driver, row, path) {
  await driver.actions().contextClick(row).perform();
  for (const label of path) {
    const item = await driver
      // Table scripts wait for the table's details, which opening the menu asks for.
      .wait(locatedWhen(By.xpath(`//div[@role='menu']//*[@role='menuitem'][@aria-label=${literal(label)}]`), enabled), WAIT)
      .catch(async (error) => {
        const menus = await driver.executeScript("return [...document.querySelectorAll('[role=menu]')].map((menu) => menu.outerHTML).join('\\n')");
        throw new Error(`no menu item ${label}: ${error.message}\n${menus}`);
      });
    await item.click();
  }
}
