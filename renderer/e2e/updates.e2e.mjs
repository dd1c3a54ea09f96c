// The update and support diagnostics dialogs of the real application: the
// Help menu opens them, the updater's failure reaches the dialog, and the
// diagnostics report is previewed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, until } from "selenium-webdriver";
import { dismissGettingStarted, newHome, startSorvel } from "./harness.mjs";

const WAIT = 15000;

async function screenshot(app, name) {
  await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await new Promise((done) => setTimeout(done, 300));
  return app.screenshot(name);
}

async function helpItem(driver, label) {
  await driver.findElement(By.xpath('//div[@role="menubar"]//button[text()="Help"]')).click();
  await driver.findElement(By.css(`[role="menu"][aria-label="Help menu"] button[aria-label="${label}"]`)).click();
}

describe("the update and support diagnostics dialogs", () => {
  let app;
  before(async () => {
    app = await startSorvel({ home: newHome() });
    await app.driver.wait(until.elementLocated(By.css('.workbench[data-first-run="checked"]')), WAIT);
    await dismissGettingStarted(app.driver);
  });
  after(async () => {
    await app?.stop();
  });

  it("checks for updates from the Help menu and shows the failure in the dialog", async () => {
    const { driver } = app;
    await helpItem(driver, "Check for Updates…");
    const dialog = await driver.wait(until.elementLocated(By.css("section.update-dialog")), WAIT);
    assert.equal(await dialog.findElement(By.css("h2")).getText(), "Sorvel Updates");
    assert.match(await dialog.getText(), /Installed version 1\.0\.0/);
    // This build names no update server: the check fails with its sentence and can be tried again.
    const alert = await driver.wait(until.elementLocated(By.css("section.update-dialog [role=alert]")), WAIT);
    assert.equal(await alert.getText(), "Could not check for updates. Try again later.");
    assert.equal(await dialog.findElement(By.css("[role=status]")).getText(), "The update could not be completed.");
    await driver.findElement(By.xpath("//section[contains(@class,'update-dialog')]//button[text()='Check for Updates']"));
    await screenshot(app, "updates-check-failed");
    await driver.findElement(By.xpath("//section[contains(@class,'update-dialog')]//footer//button[text()='Close']")).click();
    await driver.wait(async () => (await driver.findElements(By.css("section.update-dialog"))).length === 0, WAIT);
  });

  it("previews the diagnostics report without paths, SQL or secrets", async () => {
    const { driver } = app;
    await helpItem(driver, "Support Diagnostics…");
    const dialog = await driver.wait(until.elementLocated(By.css("section.support-diagnostics")), WAIT);
    await driver.wait(async () => /Sorvel\s*1\.0\.0 · /.test(await dialog.getText()), WAIT, "the report arrives");
    const text = await dialog.getText();
    assert.match(text, /System\s*linux .* · x86_64/);
    const report = await app.call("support_diagnostics");
    assert.equal(report.ok, true);
    // (WebDriver hands objects back without their member order; the order is the native tests' concern.)
    assert.deepEqual(Object.keys(report.value).sort(), [
      "format", "version", "appVersion", "revision", "sourceHash", "modifiedBuild", "buildMode", "credentialStorage",
      "operatingSystem", "operatingSystemVersion", "architecture", "memoryGb", "localAiAvailable", "localAiBusy", "models",
    ].sort());
    assert.match(report.value.revision, /^[0-9a-f]{40}$/, "the build identity of the build tree");
    assert.ok(!JSON.stringify(report.value).includes("/"), "no path in the report");
    await driver.findElement(By.css("section.support-diagnostics summary")).click();
    await screenshot(app, "support-diagnostics");
    await driver.findElement(By.css('button[aria-label="Close diagnostics"]')).click();
    await driver.wait(async () => (await driver.findElements(By.css("section.support-diagnostics"))).length === 0, WAIT);
  });
});
