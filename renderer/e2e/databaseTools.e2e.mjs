// Backup and restore through their dialogs in the window, against the PostgreSQL fixture with the real client
// programs: a custom backup of one table saved through the GTK save dialog, a dropped table restored from only its entries of
// the backup's listing (the backup chosen in the GTK open dialog), with the activity list showing both jobs. First,
// the tools are offered once the connect is done and held back while a data source's catalog loads.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { connectFixture, fixtureClient, Key, WAIT } from "./console.mjs";
import { dialogWindow, typePathInChooser } from "./desktop.mjs";
import { enabled, located, locatedWhen, newHome, serviceEnvironment, startSorvel } from "./harness.mjs";

const TABLE = `e2e_tools_${process.pid}`;
const secretService = serviceEnvironment("secret-service");
const postgres = serviceEnvironment("postgres");

/** Stops (or resumes) the fixture server's postmaster: connections already open go on, new ones wait. */
function pauseServer(paused) {
  const pid = Number(readFileSync(join(postgres.SORVEL_TEST_PG_DATA, "data", "postmaster.pid"), "utf8").split("\n")[0]);
  process.kill(pid, paused ? "SIGSTOP" : "SIGCONT");
}

describe("backup and restore dialogs", () => {
  let app;
  let driver;
  let client;

  // The chooser, once it is shown and holds the input focus.
  const chooser = (title) => dialogWindow(app.pid(), title);

  const openFileMenu = () => driver.findElement(By.xpath('//div[@role="menubar"]//button[text()="File"]')).click();
  // An entry of the open File menu, once `test` holds for it.
  const menuEntry = (item, test) => driver.wait(locatedWhen(By.css(`[role="menu"][aria-label="File menu"] button[aria-label="${item}"]`), test), WAIT);
  const disabled = async (element) => !(await enabled(element));

  async function fileMenu(item) {
    await openFileMenu();
    await (await menuEntry(item, enabled)).click();
  }

  const dialogButton = (label) => driver.wait(located(By.xpath(`//section[@role='dialog']//button[normalize-space()='${label}']`)), WAIT);

  before(async () => {
    client = fixtureClient();
    await client.connect();
    await client.query(`DROP TABLE IF EXISTS ${TABLE}; CREATE TABLE ${TABLE} (id int PRIMARY KEY, name text);
      INSERT INTO ${TABLE} SELECT g, 'row ' || g FROM generate_series(1, 250) g`);
    app = await startSorvel({
      home: newHome("sorvel-e2e-tools-"),
      env: secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {},
    });
    driver = app.driver;
    await connectFixture(driver, client);
  });
  after(async () => {
    if (postgres) pauseServer(false);
    await client?.query(`DROP TABLE IF EXISTS ${TABLE}`).catch(() => {});
    await client?.end();
    await app?.stop();
  });

  it("offers the tools once connected and holds them back while a data source's catalog loads", async () => {
    await openFileMenu();
    await menuEntry("Back Up Database…", enabled);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    // The explorer's reload opens a connection of its own, which waits while the server is stopped.
    const refresh = await driver.wait(locatedWhen(By.css('button[aria-label="Refresh schema"]'), enabled), WAIT);
    pauseServer(true);
    try {
      await refresh.click();
      await driver.wait(located(By.css('.explorer-tree [role="treeitem"].explorer-source[aria-busy="true"]')), WAIT);
      await openFileMenu();
      await menuEntry("Back Up Database…", disabled);
      await menuEntry("Restore Database…", disabled);
      await app.screenshot("tools-00-waiting-for-catalog");
    } finally {
      pauseServer(false);
    }
    await menuEntry("Back Up Database…", enabled);
    await menuEntry("Restore Database…", enabled);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  it("backs up the fixture in custom format through the dialog and the native save dialog", async () => {
    await fileMenu("Back Up Database…");
    await driver.wait(located(By.xpath("//section[@role='dialog']//h2[text()='Back Up Database']")), WAIT);
    // The table alone: other suites change the fixture database while this one runs.
    await driver.findElement(By.xpath("//label[contains(., 'Backup scope')]/select/option[normalize-space()='Table or view']")).click();
    await driver.findElement(By.xpath("//section[@role='dialog']//label[starts-with(normalize-space(.), 'Schema')]/input")).sendKeys("public");
    await driver.findElement(By.xpath("//section[@role='dialog']//label[starts-with(normalize-space(.), 'Table or view')]/input")).sendKeys(TABLE);
    await app.screenshot("tools-01-backup-dialog");
    await (await dialogButton("Back Up…")).click();
    await chooser("Back Up Database");
    const destination = join(app.home, "fixture.dump");
    await typePathInChooser(destination);
    await driver.wait(located(By.xpath("//section[@role='dialog']//strong[text()='Backup saved']")), 120000);
    assert.equal(statSync(destination).mode & 0o777, 0o600);
    await app.screenshot("tools-02-backup-saved");
    await (await dialogButton("Done")).click();
  });

  it("restores only the dropped table's entries chosen from the backup's listing", async () => {
    await client.query(`DROP TABLE ${TABLE}`);
    await fileMenu("Restore Database…");
    await driver.wait(located(By.xpath("//section[@role='dialog']//h2[text()='Restore Database']")), WAIT);
    await (await dialogButton("Choose backup file…")).click();
    await chooser("Choose PostgreSQL Backup");
    await typePathInChooser(join(app.home, "fixture.dump"));
    await driver.wait(located(By.xpath("//*[contains(@class,'pg-tools-chosen')]")), WAIT);
    await (await dialogButton("Select objects to restore…")).click();
    const filter = await driver.wait(located(By.css('section[role=dialog] input[placeholder="Filter"]')), WAIT);
    await filter.sendKeys(` ${TABLE} `);
    await (await dialogButton("Select shown")).click();
    const summary = await driver.findElement(By.xpath("//section[@role='dialog']//strong[starts-with(., 'Objects to restore')]")).getText();
    assert.match(summary, /^Objects to restore \(3 of \d+ selected\)$/);
    await driver.findElement(By.xpath("//label[contains(., 'I trust this backup')]/input")).click();
    await app.screenshot("tools-03-restore-selection");
    await (await dialogButton("Restore")).click();
    await driver.wait(located(By.xpath("//section[@role='dialog']//strong[text()='Database restored']")), 120000);
    const { rows } = await client.query(`SELECT count(*)::int AS n FROM ${TABLE}`);
    assert.equal(rows[0].n, 250);
    await app.screenshot("tools-04-restored");
    await (await dialogButton("Done")).click();
    assert.ok(existsSync(join(app.home, "fixture.dump")));
  });
});
