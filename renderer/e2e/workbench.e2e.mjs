// The workbench in the real application: theme and first run across windows
// and restarts, the action finder, shortcut de-duplication, failure screens.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { editorContent, press, typeSql } from "./console.mjs";
import { countElements, dismissGettingStarted, localStorageOnDisk, located, newHome, openProjectWindow, screenshot, startSorvel } from "./harness.mjs";

const WAIT = 15000;

async function workbenchReady(driver) {
  await driver.wait(located(By.css('.workbench[data-first-run="checked"]')), WAIT);
}

async function guideOpen(driver) {
  return (await driver.findElements(By.css(".getting-started-dialog"))).length > 0;
}

async function theme(driver) {
  return driver.executeScript("return document.documentElement.dataset.theme");
}

async function statusText(driver) {
  return driver.executeScript('return document.querySelector(".statusbar").textContent');
}

// WebKitWebDriver may report a page's unload as the failure of the command
// running at that moment (NoSuchFrameError: "Callback was not called before
// the unload event").
function interruptedByUnload(error) {
  return error?.name === "NoSuchFrameError" || /unload/.test(error?.message ?? "");
}

// Clicks an element whose action reloads the page and waits until a new
// document has loaded in place of the one clicked in.
async function clickAndWaitForReload(driver, locator) {
  await driver.executeScript("window.__beforeReload = true");
  const element = await driver.findElement(locator);
  try {
    await element.click();
  } catch (error) {
    if (!interruptedByUnload(error)) throw error;
  }
  await driver.wait(
    async () => {
      try {
        return await driver.executeScript('return document.readyState === "complete" && window.__beforeReload === undefined');
      } catch (error) {
        if (interruptedByUnload(error)) return false;
        throw error;
      }
    },
    WAIT,
    "the page reloads",
  );
}

// No two of the workbench's main areas may overlap, and each must be on screen.
async function paneOverlaps(driver) {
  return driver.executeScript(`
    const selectors = [".titlebar", "#workspace-explorer", ".editor-column", "#workspace-ai-chat", "#workspace-services", ".statusbar"];
    const boxes = selectors.map((s) => [s, document.querySelector(s)?.getBoundingClientRect()]);
    const problems = [];
    for (const [s, b] of boxes) if (!b || b.width < 50 || b.height < 20) problems.push(s + " missing or too small");
    for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
      const [sa, a] = boxes[i], [sb, b] = boxes[j];
      if (!a || !b) continue;
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) problems.push(sa + " overlaps " + sb);
    }
    return problems;
  `);
}

describe("preferences and first run across windows and restarts", () => {
  const home = newHome();

  it("opens Getting Started once, follows a theme change in a second window, and keeps it after a restart", async () => {
    let app = await startSorvel({ home });
    try {
      const { driver } = app;
      await workbenchReady(driver);
      assert.equal(await theme(driver), "dark");
      assert.equal(await driver.executeScript('return document.documentElement.dataset.density'), "compact");
      assert.ok(await guideOpen(driver), "Getting Started opens for a first-time user");
      await driver.findElement(By.css('button[aria-label="Close getting started"]')).click();
      await driver.wait(async () => !(await guideOpen(driver)), WAIT);

      const main = await driver.getWindowHandle();
      const second = await openProjectWindow(app, "Second");
      await workbenchReady(driver);
      assert.equal(await guideOpen(driver), false, "a second window never opens the guide");
      assert.equal(await theme(driver), "dark");

      await driver.switchTo().window(main);
      await driver.findElement(By.css('button[aria-label="Switch to light theme"]')).click();
      assert.equal(await theme(driver), "light");
      await driver.switchTo().window(second);
      await driver.wait(async () => (await theme(driver)) === "light", WAIT, "the second window follows the theme");
      await driver.close();
      await driver.switchTo().window(main);
      await localStorageOnDisk(home, '"theme":"light"');
    } finally {
      await app.stop();
    }

    app = await startSorvel({ home });
    try {
      const { driver } = app;
      await workbenchReady(driver);
      assert.equal(await theme(driver), "light");
      assert.equal(await guideOpen(driver), false, "the guide opens at most once per installation");
      const stored = await driver.executeScript('return JSON.parse(localStorage.getItem("sorvel-preferences"))');
      assert.deepEqual(stored, { theme: "light", editorFontSize: 13, density: "compact", defaultPageSize: 500, executionBehavior: "ask" });
    } finally {
      await app.stop();
    }
  });
});

describe("the workbench of one window", () => {
  let app;
  let driver;
  before(async () => {
    const home = newHome();
    app = await startSorvel({ home });
    driver = app.driver;
    // A new home is a first run: the guide opens once the workbench is checked, maybe after a first look.
    await dismissGettingStarted(driver);
  });
  after(async () => {
    await app?.stop();
  });

  it("shows the arrangement without overlapping panes, in the dark and light themes", async () => {
    await driver.findElement(By.css(".services-toggle")).click();
    await driver.wait(located(By.css("#workspace-services:not([hidden])")), WAIT);
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1380, 900]);
    assert.deepEqual(await paneOverlaps(driver), []);
    await app.screenshot("workbench-dark");
    await driver.findElement(By.css('button[aria-label="Switch to light theme"]')).click();
    assert.equal(await theme(driver), "light");
    assert.deepEqual(await paneOverlaps(driver), []);
    // Buttons fade their colours; the picture waits until the find button shows the light input colour.
    await driver.wait(
      () => driver.executeScript('return getComputedStyle(document.querySelector(".find-action-button")).backgroundColor === "rgb(255, 255, 255)"'),
      WAIT,
    );
    await app.screenshot("workbench-light");
    await driver.findElement(By.css('button[aria-label="Switch to dark theme"]')).click();
  });

  it("finds Reformat Code by typing format and runs it from the keyboard", async () => {
    await (await editorContent(driver)).click();
    await press(driver, [Key.CONTROL], "a");
    await driver.actions().sendKeys("select 1").perform();
    await driver.findElement(By.css("body")).click();
    await press(driver, [Key.CONTROL, Key.SHIFT], "a");
    const field = await driver.wait(located(By.css('input[aria-label="Search actions"]')), WAIT);
    await field.sendKeys("format");
    const options = await driver.findElements(By.css('#available-actions [role="option"]'));
    assert.equal(options.length, 1);
    const parts = await options[0].findElements(By.css("span, kbd"));
    assert.deepEqual(await Promise.all(parts.map((part) => part.getText())), ["Reformat Code", "Edit", "Ctrl+Alt+L"]);
    assert.equal(await field.getAttribute("aria-activedescendant"), "action-option-code.format");
    assert.match(await driver.findElement(By.css(".find-action-footer")).getText(), /^1 action/);
    await field.sendKeys(Key.ENTER);
    await driver.wait(async () => (await countElements(driver, By.css(".find-action-popup"))) === 0, WAIT, "finder closes");
    // The action reaches the editor, which formats its whole text.
    const formatted = () =>
      driver.executeScript('return [...document.querySelectorAll(".cm-content .cm-line")].map((line) => line.textContent).join("\\n")');
    await driver.wait(async () => (await formatted()) === "SELECT\n  1", WAIT, "the editor's text formatted");
  });

  it("shows each working key beside its entry in the page's menus", async () => {
    await driver.findElement(By.xpath('//div[@role="menubar"]//button[text()="Run"]')).click();
    const menu = await driver.wait(located(By.css('[role="menu"][aria-label="Run menu"]')), WAIT);
    const shown = await driver.executeScript(
      `return Object.fromEntries([...arguments[0].querySelectorAll("button[role^=menuitem]")]
         .map((button) => [button.getAttribute("aria-label"), button.querySelector("kbd")?.textContent ?? ""]))`,
      menu,
    );
    assert.deepEqual(
      ["Execute", "Execute All", "Explain Plan", "Stop", "Refresh Database"].map((label) => shown[label]),
      ["Ctrl+Enter", "Ctrl+Shift+Enter", "Ctrl+Alt+Enter", "Ctrl+.", "Ctrl+Shift+R"],
    );
    await screenshot(app, "workbench-run-menu-keys");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await countElements(driver, By.css('[role="menu"][aria-label="Run menu"]'))) === 0, WAIT);
  });

  it("lists no match with a way back", async () => {
    await press(driver, [Key.CONTROL, Key.SHIFT], "a");
    const field = await driver.wait(located(By.css('input[aria-label="Search actions"]')), WAIT);
    await field.sendKeys("zzzz");
    await driver.findElement(By.xpath('//button[text()="Clear search"]')).click();
    assert.equal(await field.getAttribute("value"), "");
    await field.sendKeys(Key.ESCAPE);
    await driver.wait(async () => (await countElements(driver, By.css(".find-action-popup"))) === 0, WAIT);
  });

  it("runs an id once when a key press and the native menu's accelerator both deliver it", async () => {
    const maximized = () => driver.executeScript("return document.querySelector('#workspace-explorer') === null");
    assert.equal(await maximized(), false);
    // The page's own key handling and the native menu's event in the same moment.
    await driver.executeScript(`
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "F12", code: "F12", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
      window.__SORVEL_IPC__.emit("menu-action", "view.maximizeEditor");
    `);
    await driver.wait(maximized, WAIT, "maximized by the merged delivery");
    assert.equal(await maximized(), true, "toggled once, not twice");
    // Two real presses from the keyboard are never merged.
    await driver.findElement(By.css("body")).click();
    await press(driver, [Key.CONTROL, Key.SHIFT], Key.F12);
    await driver.wait(async () => !(await maximized()), WAIT, "restored by the first key press");
    await press(driver, [Key.CONTROL, Key.SHIFT], Key.F12);
    await driver.wait(maximized, WAIT, "maximized by the second key press");
    // The native menu alone, after another id so that the last key press is not its twin.
    await driver.executeScript(`
      window.__SORVEL_IPC__.emit("menu-action", "navigate.nextTab");
      window.__SORVEL_IPC__.emit("menu-action", "view.maximizeEditor");
    `);
    await driver.wait(async () => !(await maximized()), WAIT, "restored by the native menu");
  });

  it("reaches menu ids from the in-window menubar", async () => {
    await driver.findElement(By.xpath('//div[@role="menubar"]//button[text()="View"]')).click();
    await driver.findElement(By.css('[role="menu"][aria-label="View menu"] button[aria-label="Dark Theme"]')).click();
    assert.equal(await theme(driver), "light");
    await driver.findElement(By.xpath('//div[@role="menubar"]//button[text()="View"]')).click();
    const item = await driver.findElement(By.css('[role="menu"][aria-label="View menu"] button[aria-label="Dark Theme"]'));
    assert.equal(await item.getAttribute("aria-checked"), "false");
    await item.click();
    assert.equal(await theme(driver), "dark");
  });

  it("shows Dialog unavailable for a failing dialog, with Close and Retry, while the window keeps working", async () => {
    const openGuide = async () => {
      await driver.findElement(By.xpath('//div[@role="menubar"]//button[text()="Help"]')).click();
      await driver.findElement(By.css('[role="menu"][aria-label="Help menu"] button[aria-label="Getting Started"]')).click();
    };
    const errorBox = By.css('[role="alertdialog"][aria-label="Dialog error"]');
    await driver.executeScript('window.__sorvelTest.armFault("dialog")');
    await openGuide();
    const box = await driver.wait(located(errorBox), WAIT);
    assert.equal(await box.findElement(By.css("h2")).getText(), "Dialog unavailable");
    assert.equal(await box.findElement(By.css("p")).getText(), "Injected dialog render failure.");
    const buttons = await box.findElements(By.css("button"));
    assert.deepEqual(await Promise.all(buttons.map((button) => button.getText())), ["Close", "Retry"]);
    await driver.findElement(By.xpath('//div[@role="alertdialog"]//button[text()="Close"]')).click();
    await driver.wait(async () => (await countElements(driver, errorBox)) === 0, WAIT);

    await driver.findElement(By.css('button[aria-label="Switch to light theme"]')).click();
    assert.equal(await theme(driver), "light");
    await driver.findElement(By.css('button[aria-label="Switch to dark theme"]')).click();

    await openGuide();
    await driver.wait(located(errorBox), WAIT);
    await driver.executeScript('window.__sorvelTest.disarmFault("dialog")');
    await driver.findElement(By.xpath('//div[@role="alertdialog"]//button[text()="Retry"]')).click();
    await driver.wait(located(By.css(".getting-started-dialog")), WAIT);
    await driver.findElement(By.xpath('//button[text()="Continue to workspace"]')).click();
    await driver.wait(async () => !(await guideOpen(driver)), WAIT);
  });

  it("widens the editor's text in steps as a long line grows, and lets the width go when the text is short again", async () => {
    // Widths inside the editor: the content, its text area, where the widest line's text ends, the active line.
    const geometry = () =>
      driver.executeScript(`
        const content = document.querySelector(".cm-content");
        const scroller = document.querySelector(".cm-scroller");
        const left = content.getBoundingClientRect().left;
        const range = document.createRange();
        const ends = [...content.querySelectorAll(".cm-line")].map((line) => {
          range.selectNodeContents(line);
          const rects = range.getClientRects();
          return rects.length ? rects[rects.length - 1].right - left : 0;
        });
        return {
          content: content.offsetWidth,
          fill: scroller.clientWidth - document.querySelector(".cm-gutters").offsetWidth,
          textEnd: Math.max(...ends),
          active: content.querySelector(".cm-activeLine")?.offsetWidth ?? null,
          room: scroller.scrollWidth - scroller.clientWidth,
        };
      `);
    await typeSql(driver, `SELECT 1;\n-- ${"w".repeat(150)}`);
    await press(driver, [Key.CONTROL], Key.END);
    const widths = [];
    for (let i = 0; i < 6; i += 1) {
      await driver.actions().sendKeys("x").perform();
      await driver.wait(async () => (await driver.executeScript('return document.querySelector(".cm-activeLine")?.textContent.length')) === 154 + i, WAIT);
      const g = await geometry();
      assert.ok(g.textEnd <= g.content, `the text is not cut: ${JSON.stringify(g)}`);
      assert.ok(g.content - g.textEnd <= Math.max(160, g.fill / 2) + 24, `at most a step of room: ${JSON.stringify(g)}`);
      assert.equal(g.active, g.content, "the active line spans the text's width");
      widths.push(g.content);
    }
    assert.ok(new Set(widths).size <= 2, `six keys cross at most one step: ${widths}`);
    const page = await driver.executeScript("return { height: document.scrollingElement.scrollHeight, view: innerHeight }");
    assert.ok(page.height <= page.view, `the page itself does not scroll: ${JSON.stringify(page)}`);
    await app.screenshot("editor-stepped-width");
    await typeSql(driver, "select 1");
    await driver.wait(async () => {
      const g = await geometry();
      return g.content === g.fill && g.room === 0;
    }, WAIT, "the short text leaves no horizontal scroll room");
  });

  it("counts a key typed just before Ctrl+W in the close's unsaved check", async () => {
    const tabs = () => driver.executeScript(`return [...document.querySelectorAll(".query-tab [role=tab]")].map((tab) => tab.getAttribute("aria-label"))`);
    const before = await tabs();
    await press(driver, [Key.CONTROL], "n");
    await driver.wait(async () => (await tabs()).length === before.length + 1, WAIT, "a new query tab");
    await driver.wait(async () => !before.includes(await driver.executeScript(`return document.querySelector('.query-tab [role=tab][aria-selected="true"]')?.getAttribute("aria-label")`)), WAIT, "the new tab shown");
    await (await editorContent(driver)).click();
    await press(driver, [Key.CONTROL], Key.END);
    const text = await driver.executeScript('return document.querySelector(".cm-content").textContent');
    // The key and the shortcut in one task, before the key's frame is drawn.
    await driver.executeScript(`
      const content = document.querySelector(".cm-content");
      document.execCommand("insertText", false, "x");
      content.dispatchEvent(new KeyboardEvent("keydown", { key: "w", code: "KeyW", ctrlKey: true, bubbles: true, cancelable: true }));
    `);
    const unsaved = await driver.wait(located(By.css('section[aria-label="Unsaved SQL changes"]')), WAIT);
    await app.screenshot("workbench-typed-key-then-close");
    await unsaved.findElement(By.xpath(".//button[normalize-space()='Cancel']")).click();
    await driver.wait(async () => (await countElements(driver, By.css('section[aria-label="Unsaved SQL changes"]'))) === 0, WAIT);
    assert.equal((await tabs()).length, before.length + 1, "the tab stays open");
    assert.equal(await driver.executeScript('return document.querySelector(".cm-content").textContent'), `${text}x`);
    await press(driver, [Key.CONTROL], "w");
    await driver.wait(located(By.xpath("//section[@aria-label='Unsaved SQL changes']//button[normalize-space()='Discard']")), WAIT).click();
    await driver.wait(async () => (await tabs()).length === before.length, WAIT, "the tab closed");
  });

  it("replaces a window whose panel throws with the failure screen, and Reload workspace recovers", async () => {
    // Once armed, any render throws: one the window makes on its own may come before the click, so the toggle may be
    // gone by then and the click is left out.
    await driver.executeScript('window.__sorvelTest.armFault("workbench"); document.querySelector(".explorer-toggle")?.click()');
    const screen = await driver.wait(located(By.css('main.empty-editor-workspace[role="alert"]')), WAIT);
    assert.equal(await screen.findElement(By.css("h1")).getText(), "Sorvel could not open this workspace");
    assert.equal(await screen.findElement(By.css("p")).getText(), "Injected workbench render failure.");
    await clickAndWaitForReload(driver, By.xpath('//button[text()="Reload workspace"]'));
    await workbenchReady(driver);
    assert.equal((await driver.findElements(By.css('main.empty-editor-workspace[role="alert"]'))).length, 0);
    assert.ok(await driver.findElement(By.css(".titlebar")).isDisplayed());
  });
});
