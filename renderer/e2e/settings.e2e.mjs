// Preferences and SQL completion settings in the real application, and the completion learning store shared by
// every window: the file's exact record and mode, the change event in a second window, recovery with Reset.
import assert from "node:assert/strict";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { editorContent, press } from "./console.mjs";
import { countElements, dismissGettingStarted, located, newHome, openProjectWindow, screenshot, startSorvel, waitFor } from "./harness.mjs";

const WAIT = 15000;
const INVALID = "Completion learning data is invalid. Reset learned completions to recover.";
const key = (c) => c.repeat(32);


const buttonNamed = (label) => By.xpath(`//button[normalize-space()="${label}"]`);
const learningSwitch = By.css('input[role="switch"]');

describe("preferences and completion learning across windows", () => {
  let app;
  let driver;
  let main;
  let second;
  let file;

  const secondWindowEvents = async () => {
    await driver.switchTo().window(second);
    // As text: WebDriver does not keep the members' order of a returned object.
    const events = await driver.executeScript("return window.__learningEvents");
    await driver.switchTo().window(main);
    return events;
  };

  before(async () => {
    const home = newHome();
    file = join(home, ".local", "share", "local.sorvel.postgres", "completion-learning.json");
    app = await startSorvel({ home });
    driver = app.driver;
    main = await driver.getWindowHandle();
    await dismissGettingStarted(driver);
    second = await openProjectWindow(app, "Second");
    await driver.executeScript(
      `window.__learningEvents = [];
       window.__SORVEL_SHELL__.listen("completion-learning-changed", (payload) => window.__learningEvents.push(JSON.stringify(payload)));`,
    );
    await driver.switchTo().window(main);
  });
  after(async () => {
    await app?.stop();
  });

  it("records picks in order into an owner-only file and tells the other window each time", async () => {
    const pick = (id) =>
      app.call("record_completion_selection", { scope: key("1"), context: key("2"), candidate: key("a"), selectionId: key(id) });
    for (const id of ["d", "e", "f"]) assert.equal((await pick(id)).ok, true);
    const text = readFileSync(file, "utf8");
    assert.equal(
      text,
      `{"version":1,"revision":3,"enabled":true,"contexts":[{"scope":"${key("1")}","context":"${key("2")}","sequence":3,` +
        `"recent":["${key("a")}","${key("a")}","${key("a")}"],"values":[{"candidate":"${key("a")}","lastUsed":3}]}],` +
        `"seen":["${key("d")}","${key("e")}","${key("f")}"]}`,
    );
    assert.equal(statSync(file).mode & 0o777, 0o600);
    // A selection delivered twice changes nothing, and still reaches every window.
    assert.equal((await pick("f")).value.revision, 3);
    const events = await waitFor("four events in the second window", async () => {
      const got = await secondWindowEvents();
      return got.length === 4 && got;
    });
    assert.deepEqual(events.map((state) => JSON.parse(state).revision), [1, 2, 3, 3]);
    assert.equal(events[2], text);
  });

  it("opens Preferences with Ctrl+, and applies every change at once", async () => {
    await (await editorContent(driver)).click();
    await press(driver, [Key.CONTROL], ",");
    const dialog = await driver.wait(located(By.css('.preferences-dialog[aria-label="Preferences"]')), WAIT);
    await dialog.findElement(By.xpath('.//label[span="Theme"]/select/option[@value="light"]')).click();
    await driver.wait(async () => (await driver.executeScript("return document.documentElement.dataset.theme")) === "light", WAIT);
    const size = await dialog.findElement(By.xpath('.//label[span="Editor font size"]/input'));
    // Out of range, then a valid size typed over it: only the valid one is stored.
    await size.sendKeys(Key.END, Key.BACK_SPACE, Key.BACK_SPACE, "9");
    assert.equal(await driver.executeScript('return JSON.parse(localStorage.getItem("sorvel-preferences")).editorFontSize'), 13);
    await size.sendKeys(Key.BACK_SPACE, "18");
    await waitFor("the font size stored", async () =>
      driver.executeScript('return JSON.parse(localStorage.getItem("sorvel-preferences")).editorFontSize === 18'),
    );
    await dialog.findElement(By.xpath('.//label[span="Default rows per page"]/select/option[@value="1000"]')).click();
    // Shown with the locale's digit grouping.
    assert.equal(
      await dialog.findElement(By.xpath('.//label[span="Default rows per page"]/select/option[@value="1000"]')).getText(),
      await driver.executeScript("return (1000).toLocaleString()"),
    );
    await screenshot(app, "preferences-workspace");

    await dialog.findElement(buttonNamed("Keyboard shortcuts")).click();
    assert.equal(await dialog.findElement(buttonNamed("Keyboard shortcuts")).getAttribute("aria-pressed"), "true");
    const keys = await dialog.findElements(By.css("kbd"));
    assert.deepEqual(await Promise.all(keys.map((k) => k.getText())), [
      "Ctrl Return", "Ctrl Shift A", "Ctrl N", "Ctrl B", "Ctrl F", "Ctrl S", "Ctrl Shift T",
    ]);
    await screenshot(app, "preferences-shortcuts");

    await dialog.findElement(buttonNamed("SQL completion")).click();
    const toggle = await dialog.findElement(learningSwitch);
    assert.equal(await toggle.isSelected(), true);
    await toggle.click();
    await waitFor("learning switched off on disk", async () => readFileSync(file, "utf8").includes('"revision":4,"enabled":false'));
    await waitFor("the switch settled", async () => !(await toggle.isSelected()) && (await toggle.isEnabled()));
    await screenshot(app, "preferences-completion");
    const events = await waitFor("the change in the second window", async () => {
      const got = await secondWindowEvents();
      return got.length === 5 && got;
    });
    assert.equal(JSON.parse(events[4]).enabled, false);
    assert.equal(JSON.parse(events[4]).contexts.length, 1);

    await dialog.findElement(buttonNamed("Reset workspace preferences")).click();
    await driver.wait(async () => (await driver.executeScript("return document.documentElement.dataset.theme")) === "dark", WAIT);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await countElements(driver, By.css(".preferences-dialog"))) === 0, WAIT);
  });

  it("shows a damaged store's sentence in SQL Completion Settings and recovers with Reset", async () => {
    // Nothing of the previous case may stay open.
    while ((await countElements(driver, By.css(".preferences-dialog"))) !== 0) {
      await driver.actions().sendKeys(Key.ESCAPE).perform();
    }
    writeFileSync(file, "{ damaged");
    await press(driver, [Key.CONTROL, Key.SHIFT], "a");
    const field = await driver.wait(located(By.css('input[aria-label="Search actions"]')), WAIT);
    await field.sendKeys("SQL Completion Settings");
    await field.sendKeys(Key.ENTER);
    const dialog = await driver.wait(located(By.css('.completion-settings-dialog[aria-label="SQL Completion Settings"]')), WAIT);
    const toggle = await dialog.findElement(learningSwitch);
    await toggle.click();
    const alert = await driver.wait(located(By.css('.completion-settings-dialog [role="alert"]')), WAIT);
    assert.equal(await alert.getText(), INVALID);
    assert.equal(readFileSync(file, "utf8"), "{ damaged");
    await screenshot(app, "completion-settings-damaged");

    await dialog.findElement(buttonNamed("Reset learned completions")).click();
    await waitFor("a fresh file", async () => readFileSync(file, "utf8").startsWith('{"version"'));
    assert.equal(readFileSync(file, "utf8"), '{"version":1,"revision":5,"enabled":true,"contexts":[],"seen":[]}');
    assert.equal(statSync(file).mode & 0o777, 0o600);
    await driver.wait(async () => (await countElements(driver, By.css('.completion-settings-dialog [role="alert"]'))) === 0, WAIT);
    await waitFor("learning on again", async () => toggle.isSelected());
    await screenshot(app, "completion-settings-recovered");
    await dialog.findElement(buttonNamed("Close")).click();
    await driver.wait(async () => (await countElements(driver, By.css(".completion-settings-dialog"))) === 0, WAIT);
  });
});
