// Projects in the real application: the projects widget and its dialogs, project
// windows opened by the program, projects.json after each step, the other
// window following "projects-changed", a removal whose write fails keeping
// the project's keyring items, and a projects.json the reader refuses.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { chooseFromMenubar, editorContent, editorText, fixtureClient, openDataSources, press, pressConnect, sorvelBackends, typeSql } from "./console.mjs";
import { pressCloseButton, windowTitles, xdotool, xWindowTitled } from "./desktop.mjs";
import { countElements, dismissGettingStarted, settleWorkbench, gone, localStorageOnDisk, located, locatedWhen, newHome, pageRead, processAlive, serviceEnvironment, startSorvel, textContains, waitFor } from "./harness.mjs";

const WAIT = 15000;
const SERVICE = "local.sorvel.postgres.sorvel.credentials.v1";

const dataDir = (home) => join(home, ".local", "share", "local.sorvel.postgres");
const stored = (home) => JSON.parse(readFileSync(join(dataDir(home), "projects.json"), "utf8"));
const storedNames = (home) => stored(home).projects.map((project) => project.name);

// The files of a folder that contain the text (grep answers 1 when none does).
function filesContaining(folder, text) {
  try {
    return execFileSync("grep", ["-rlF", "--", text, folder], { encoding: "utf8" }).trim();
  } catch (error) {
    if (error.status === 1) return "";
    throw error;
  }
}

const ready = (driver) => settleWorkbench(driver, { timeout: WAIT });

const triggerText = (driver) =>
  driver.executeScript('return document.querySelector(".project-trigger .project-name")?.textContent ?? ""');

async function openPopup(driver) {
  const shown = await driver.wait(async () => {
    const count = await countElements(driver, By.css(".project-popup"));
    return count >= 0 && { count };
  }, WAIT);
  if (shown.count === 0) {
    await driver.findElement(By.css('button[aria-label="Projects"]')).click();
  }
  return driver.wait(located(By.css(".project-popup")), WAIT);
}

async function popupNames(driver) {
  await openPopup(driver);
  const names = await driver.executeScript(
    'return [...document.querySelectorAll(".project-popup .project-row-name")].map((e) => e.textContent)',
  );
  await driver.findElement(By.css(".project-search")).sendKeys(Key.ESCAPE);
  return names.sort();
}

async function dialog(driver, title) {
  return driver.wait(located(By.css(`form[aria-label="${title}"]`)), WAIT);
}

async function popupAction(driver, label) {
  await openPopup(driver);
  await driver.findElement(By.xpath(`//div[contains(@class,"project-popup")]//button[normalize-space()="${label}"]`)).click();
}

async function dialogGone(driver, title) {
  await driver.wait(async () => (await countElements(driver, By.css(`form[aria-label="${title}"]`))) === 0, WAIT);
}

async function typeName(form, name) {
  const field = await form.findElement(By.css('input[aria-label="Project name"]'));
  // One call per step: WebKitWebDriver keeps a chord's modifier down for the rest of its call. On a loaded
  // display the select-all may be lost (only the last character went): cleared again until empty.
  for (let attempt = 0; attempt === 0 || (await field.getAttribute("value")) !== ""; attempt += 1) {
    if (attempt === 5) throw new Error(`the project name field kept ${JSON.stringify(await field.getAttribute("value"))}`);
    await field.sendKeys(Key.chord(Key.CONTROL, "a"));
    await field.sendKeys(Key.BACK_SPACE);
  }
  await field.sendKeys(name);
}

describe("projects across two windows", () => {
  let app;
  let driver;
  let main;
  before(async () => {
    app = await startSorvel({ home: newHome() });
    driver = app.driver;
    main = await driver.getWindowHandle();
    await ready(driver);
  });
  after(async () => {
    await app?.stop();
  });

  it("creates, renames, switches, opens in a second window and removes a project, with projects.json after each step", async () => {
    const home = app.home;
    assert.equal(await triggerText(driver), "Default");
    assert.deepEqual(windowTitles(app.pid()), ["Default — Sorvel"]);

    // New Project: a name that differs only in case is refused by the dialog.
    await popupAction(driver, "New Project…");
    let form = await dialog(driver, "New Project");
    await typeName(form, "default");
    assert.equal(await form.findElement(By.css('[role="alert"]')).getText(), "A project with this name already exists.");
    await typeName(form, "Sales");
    await form.findElement(By.xpath('.//button[normalize-space()="Create Project"]')).click();
    await dialogGone(driver, "New Project");
    await driver.wait(async () => (await triggerText(driver)) === "Sales", WAIT);
    const sales = stored(home).projects.find((project) => project.name === "Sales");
    assert.ok(sales);
    assert.equal(stored(home).activeProjectId, sales.id);
    assert.deepEqual(sales.tabs.map((tab) => tab.name), ["Query 1"]);
    await app.screenshot("projects-created");

    // Rename, and back.
    await popupAction(driver, "Rename Project…");
    form = await dialog(driver, "Rename Project");
    await typeName(form, "Sales EU");
    await form.findElement(By.xpath('.//button[normalize-space()="Rename"]')).click();
    await dialogGone(driver, "Rename Project");
    await driver.wait(async () => (await triggerText(driver)) === "Sales EU", WAIT);
    assert.deepEqual(storedNames(home), ["Default", "Sales EU"]);
    await waitFor("the renamed title", () => windowTitles(app.pid()).includes("Sales EU — Sorvel"));
    await popupAction(driver, "Rename Project…");
    form = await dialog(driver, "Rename Project");
    await typeName(form, "Sales");
    await form.findElement(By.xpath('.//button[normalize-space()="Rename"]')).click();
    await dialogGone(driver, "Rename Project");
    assert.deepEqual(storedNames(home), ["Default", "Sales"]);

    // Switch to Default and back: the stored active project follows.
    await openPopup(driver);
    await driver.findElement(By.css('button[aria-label="Open project Default"]')).click();
    await driver.wait(async () => (await triggerText(driver)) === "Default", WAIT);
    assert.equal(stored(home).activeProjectId, "default");
    await openPopup(driver);
    await driver.findElement(By.css('button[aria-label="Open project Sales"]')).click();
    await driver.wait(async () => (await triggerText(driver)) === "Sales", WAIT);
    assert.equal(stored(home).activeProjectId, sales.id);
    await openPopup(driver);
    await driver.findElement(By.css('button[aria-label="Open project Default"]')).click();
    await driver.wait(async () => (await triggerText(driver)) === "Default", WAIT);

    // Sales in a window of its own, labelled project-1 and titled by its name.
    const before = await driver.getAllWindowHandles();
    await openPopup(driver);
    await driver.findElement(By.css('button[aria-label="Open project Sales in new window"]')).click();
    const second = await driver.wait(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), WAIT);
    await driver.switchTo().window(second);
    await ready(driver);
    assert.equal(await driver.executeScript("return window.__SORVEL_SHELL__.windowLabel"), "project-1");
    assert.equal(await triggerText(driver), "Sales");
    await waitFor("both titles", () => windowTitles(app.pid()).join("|") === "Default — Sorvel|Sales — Sorvel");
    assert.equal(stored(home).activeProjectId, "default");
    await app.screenshot("projects-second-window");

    // A rename in the second window reaches the first window's widget through "projects-changed".
    await popupAction(driver, "Rename Project…");
    form = await dialog(driver, "Rename Project");
    await typeName(form, "Sales North");
    await form.findElement(By.xpath('.//button[normalize-space()="Rename"]')).click();
    await dialogGone(driver, "Rename Project");
    await driver.switchTo().window(main);
    await waitFor("the other window's list", async () => (await popupNames(driver)).join("|") === "Default|Sales North");

    // Removing it in its own window: every other project is open elsewhere, so the window closes.
    await driver.switchTo().window(second);
    await popupAction(driver, "Remove Project…");
    form = await dialog(driver, "Remove Project");
    assert.match(await form.getText(), /Remove “Sales North”\?/);
    await form.findElement(By.xpath('.//button[normalize-space()="Remove Project"]')).click();
    await waitFor("the second window to close", async () => (await driver.getAllWindowHandles()).length === 1);
    await driver.switchTo().window(main);
    assert.deepEqual(storedNames(home), ["Default"]);
    await waitFor("the first window's list", async () => (await popupNames(driver)).join("|") === "Default");
    assert.deepEqual(await app.call("remove_project"), { ok: false, error: { message: "Keep at least one project." } });
  });

  it("Manage Projects creates through its New Project…, and Open… switches with the keyboard", async () => {
    await driver.switchTo().window(main);
    await popupAction(driver, "Manage Projects…");
    let form = await dialog(driver, "Manage Projects");
    await form.findElement(By.xpath('.//button[normalize-space()="New Project…"]')).click();
    form = await dialog(driver, "New Project");
    await typeName(form, "Archive");
    await form.findElement(By.xpath('.//button[normalize-space()="Create Project"]')).click();
    await dialogGone(driver, "New Project");
    await driver.wait(async () => (await triggerText(driver)) === "Archive", WAIT);
    assert.deepEqual(storedNames(app.home), ["Default", "Archive"]);

    await popupAction(driver, "Open…");
    form = await dialog(driver, "Open Project");
    const search = await form.findElement(By.css('input[aria-label="Find project"]'));
    await driver.wait(async () => (await pageRead(() => driver.switchTo().activeElement().getAttribute("aria-label"))) === "Find project", WAIT);
    await search.sendKeys("def");
    const details = await driver.wait(locatedWhen(By.css('[aria-label="Selected project details"]'), textContains("Ready to open")), WAIT);
    await app.screenshot("projects-open-dialog");
    assert.equal(await details.findElement(By.css("h3")).getText(), "Default");
    await form.findElement(By.css('[role="option"][aria-selected="true"]')).sendKeys(Key.ENTER);
    await dialogGone(driver, "Open Project");
    await driver.wait(async () => (await triggerText(driver)) === "Default", WAIT);
    assert.equal(stored(app.home).activeProjectId, "default");

    // Archive goes again, so the next case starts from Default alone.
    await popupAction(driver, "Open…");
    form = await dialog(driver, "Open Project");
    await form.findElement(By.css('input[aria-label="Find project"]')).sendKeys("arch");
    await form.findElement(By.xpath('.//button[normalize-space()="This Window"]')).click();
    await dialogGone(driver, "Open Project");
    await driver.wait(async () => (await triggerText(driver)) === "Archive", WAIT);
    await popupAction(driver, "Remove Project…");
    form = await dialog(driver, "Remove Project");
    await form.findElement(By.xpath('.//button[normalize-space()="Remove Project"]')).click();
    await dialogGone(driver, "Remove Project");
    await driver.wait(async () => (await triggerText(driver)) === "Default", WAIT);
    assert.deepEqual(storedNames(app.home), ["Default"]);
  });

  it("refuses a name differing only in case, and text with half a surrogate pair, with their sentences", async () => {
    await driver.switchTo().window(main);
    const tab = { id: "t", name: "Query 1", sql: "", savedSql: "", path: null };
    const copy = { id: "other-id", name: "DEFAULT", profiles: [], tabs: [tab], activeTabId: "t", history: [] };
    assert.deepEqual(await app.call("create_project", { project: copy, separateWindow: false }), {
      ok: false,
      error: { message: "A project with this name or identifier already exists." },
    });
    assert.deepEqual(await driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1];" +
        'window.__sorvelTest.callCommand("copy_text", { text: "a\\ud83d" }).then(done);',
    ), {
      ok: false,
      error: { message: "The request contains a broken Unicode character (an unpaired surrogate). Remove it and try again." },
    });
  });
});

describe("removing a project whose projects.json cannot be written", () => {
  const keyring = serviceEnvironment("secret-service");
  const lookup = (account) => {
    try {
      return execFileSync("secret-tool", ["lookup", "service", SERVICE, "account", account], {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS },
        encoding: "utf8",
      });
    } catch {
      return null;
    }
  };
  let app;
  before(async () => {
    if (!keyring) return;
    app = await startSorvel({ home: newHome(), env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS } });
    await ready(app.driver);
  });
  after(async () => {
    await app?.stop();
  });

  it("keeps its keyring items and shows the write's sentence", { skip: !keyring && "no Secret Service" }, async () => {
    const { driver } = app;
    const source = (id) => ({
      id,
      config: { name: id, host: "db.example", port: 5432, database: "app", user: "me", password: "", tls: "prefer" },
      warnings: [],
      requiresPassword: true,
    });
    const tab = { id: "vault-tab", name: "Query 1", sql: "", savedSql: "", path: null };
    const vault = { id: "vault", name: "Vault", profiles: [source("one"), source("two")], tabs: [tab], activeTabId: tab.id, history: [] };
    // Vault, with two data sources, in a window of its own.
    const before = await driver.getAllWindowHandles();
    const created = await app.call("create_project", { project: vault, separateWindow: true });
    assert.equal(created.ok && created.value.windowWarning, null, JSON.stringify(created));
    const window = await driver.wait(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), WAIT);
    await driver.switchTo().window(window);
    await ready(driver);
    assert.equal(await triggerText(driver), "Vault");
    for (const id of ["one", "two"]) {
      const saved = await app.call("save_credentials", {
        profileId: id,
        config: source(id).config,
        secrets: { password: `secret-${id}`, sshPassword: "", sshPassphrase: "" },
      });
      assert.deepEqual(saved, { ok: true, value: null });
    }
    assert.match(lookup('["vault","one"]'), /"password":"secret-one"/);

    // The data folder refuses the temporary file of the next projects.json.
    const folder = dataDir(app.home);
    const root = process.getuid() === 0;
    if (root) execFileSync("chattr", ["+i", folder]);
    else chmodSync(folder, 0o555);
    try {
      // The removal itself: the items are deleted, the write fails, the items are written back.
      assert.deepEqual(await app.call("remove_project"), {
        ok: false,
        error: { message: "Could not create a temporary project workspace file." },
      });
      assert.match(lookup('["vault","one"]'), /"password":"secret-one"/);
      // Through the widget the window writes its project first; that write fails and is shown.
      await popupAction(driver, "Remove Project…");
      const form = await dialog(driver, "Remove Project");
      await form.findElement(By.xpath('.//button[normalize-space()="Remove Project"]')).click();
      const alert = await driver.wait(located(By.css('form[aria-label="Remove Project"] [role="alert"]')), WAIT);
      assert.equal(await alert.getText(), "Project could not be saved: Could not create a temporary project workspace file.");
      await app.screenshot("projects-removal-refused");
    } finally {
      if (root) execFileSync("chattr", ["-i", folder]);
      else chmodSync(folder, 0o700);
    }
    assert.match(lookup('["vault","one"]'), /"password":"secret-one"/);
    assert.match(lookup('["vault","two"]'), /"password":"secret-two"/);
    assert.deepEqual(storedNames(app.home), ["Default", "Vault"]);
    assert.equal(await triggerText(driver), "Vault");
  });
});

describe("a projects.json the workspace reader refuses", () => {
  let app;
  after(async () => {
    await app?.stop();
  });

  // Each case prepares the data folder and answers the sentence, a check that nothing was written, and the screenshot.
  const cases = [
    {
      what: "a corrupt file",
      prepare(home) {
        const file = join(dataDir(home), "projects.json");
        const corrupt = '{"version": 1, "activeProjectId": "default", "projects": [';
        writeFileSync(file, corrupt);
        return {
          sentence: "The saved project workspace is invalid.",
          kept: () => assert.equal(readFileSync(file, "utf8"), corrupt),
          screenshot: "projects-corrupt-workspace",
        };
      },
    },
    {
      // projects.json on a drive that is not mounted: no fresh workspace replaces the link.
      what: "a link to a missing file",
      prepare(home) {
        const drive = join(home, "drive");
        const link = join(dataDir(home), "projects.json");
        symlinkSync(join(drive, "projects.json"), link);
        return {
          sentence: `The saved project workspace is a link to ${join(drive, "projects.json")}, which is missing. Reconnect the drive or folder that holds it, or remove the link, then retry.`,
          kept: () => {
            assert.equal(readlinkSync(link), join(drive, "projects.json"));
            assert.equal(existsSync(drive), false);
            assert.deepEqual(readdirSync(dataDir(home)).filter((name) => name.startsWith(".projects-") || name === "connections.json"), []);
          },
          screenshot: "projects-missing-link-target",
        };
      },
    },
  ];

  for (const { what, prepare } of cases) {
    it(`shows the reader's own sentence for ${what}, writes nothing, and shows nothing as loading`, async () => {
      await app?.stop();
      const home = newHome();
      mkdirSync(dataDir(home), { recursive: true });
      const { sentence, kept, screenshot } = prepare(home);
      app = await startSorvel({ home });
      const { driver } = app;
      // What the cover says and whether a spinner still turns on the page, read in one go (a re-render may replace it).
      const cover = () =>
        driver.executeScript(`
          const cover = document.querySelector(".project-transition");
          const turning = [...document.querySelectorAll(".spinner")].filter((s) => getComputedStyle(s).animationName !== "none");
          const title = document.querySelector(".project-trigger .project-name")?.textContent;
          return cover && { text: cover.textContent, role: cover.getAttribute("role"), spinners: turning.length, title };`);
      const shown = await waitFor("the workspace reader's sentence", async () => {
        const now = await cover();
        return now?.text.startsWith("Projects could not be opened") && now;
      });
      assert.deepEqual(shown, {
        text: `Projects could not be opened: ${sentence}`,
        role: "alert",
        spinners: 0,
        title: "No project open",
      });
      assert.doesNotMatch(shown.text, /DataGrip/);
      await app.screenshot(screenshot);
      await app.stop();
      app = null;
      kept();
    });
  }
});

describe("a window's changes saved once after the last, and back after a restart", () => {
  let app;
  after(async () => {
    await app?.stop();
  });

  it("sends one save_workspace 250 ms or more after the last typed key, and a new start shows the text, the active tab and the pane sizes", async () => {
    const home = newHome();
    const tabs = [
      { id: "tab-a", name: "Orders", sql: "SELECT 1;", savedSql: "SELECT 1;", path: null },
      { id: "tab-b", name: "Customers", sql: "SELECT 'two' AS customers;", savedSql: "", path: null },
    ];
    const project = { id: "notes", name: "Notes", profiles: [], tabs, activeTabId: "tab-a", history: [], sidebarWidth: 250 };
    mkdirSync(dataDir(home), { recursive: true, mode: 0o700 });
    writeFileSync(join(dataDir(home), "projects.json"), JSON.stringify({ version: 1, activeProjectId: "notes", projects: [project] }), {
      mode: 0o600,
    });
    app = await startSorvel({ home });
    const { driver } = app;
    await ready(driver);

    // The layout first: another tab, a wider sidebar (kept with the project) and a wider AI pane (kept by the page).
    await driver.findElement(By.css('button[role="tab"][aria-label="Customers.sql"]')).click();
    await driver.executeScript('document.querySelector(".sidebar-divider").focus()');
    for (let key = 0; key < 8; key += 1) await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await driver.executeScript('document.querySelector(".ai-divider").focus()');
    for (let key = 0; key < 3; key += 1) await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    assert.equal(await driver.findElement(By.css(".sidebar-divider")).getAttribute("aria-valuenow"), "410");
    assert.equal(await driver.findElement(By.css(".ai-divider")).getAttribute("aria-valuenow"), "440");
    // The Services dock shown (a choice kept per project) and the editor's share above it made smaller (kept by the page).
    await chooseFromMenubar(driver, "View", ["Services"]);
    await driver.wait(located(By.css(".results-divider")), WAIT);
    await driver.executeScript('document.querySelector(".results-divider").focus()');
    for (let key = 0; key < 3; key += 1) await driver.actions().sendKeys(Key.ARROW_UP).perform();
    assert.equal(await driver.findElement(By.css(".results-divider")).getAttribute("aria-valuenow"), "45");
    await waitFor("the layout's save", async () => stored(home).projects[0].sidebarWidth === 410 && stored(home).projects[0].activeTabId === "tab-b");

    // Then a second of typing at the end of the tab's text, with the commands the page sends recorded.
    const content = await editorContent(driver);
    await content.click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    await driver.executeScript(
      "window.__keys = []; document.addEventListener('keydown', () => window.__keys.push(performance.timeOrigin + performance.now()), true);" +
        "window.__sorvelTest.recordSentCommands();",
    );
    const typed = " -- typed in a second";
    const first = Date.now();
    for (const character of typed) {
      await driver.actions().sendKeys(character).perform();
      await new Promise((done) => setTimeout(done, 1000 / typed.length));
    }
    assert.ok(Date.now() - first >= 1000, "a second of typing");
    const keys = await driver.executeScript("return window.__keys");
    assert.equal(keys.length, typed.length);
    const text = `SELECT 'two' AS customers;${typed}`;
    await waitFor("the typed text saved", async () => stored(home).projects[0].tabs[1].sql === text);
    await new Promise((done) => setTimeout(done, 1000));
    const saves = (await driver.executeScript("return window.__sorvelTest.sentCommands()")).filter((sent) => sent.command === "save_workspace");
    // Keys closer than 250 ms restart the wait; only a pause of 250 ms or more between two keys
    // (a busy machine between two WebDriver actions) may add a save of its own.
    const pauses = keys.slice(1).filter((at, index) => at - keys[index] >= 250).length;
    assert.ok(saves.length >= 1 && saves.length <= 1 + pauses, `${saves.length} saves for ${pauses} pauses`);
    const lastKey = keys.at(-1);
    assert.ok(saves.at(-1).at - lastKey >= 250, `the save was sent ${saves.at(-1).at - lastKey} ms after the last key`);
    assert.ok(saves.at(-1).at - lastKey < 1000, `the save was sent ${saves.at(-1).at - lastKey} ms after the last key`);
    const saved = stored(home).projects[0];
    assert.equal(saved.activeTabId, "tab-b");
    assert.equal(saved.sidebarWidth, 410);
    await localStorageOnDisk(home, "440");
    await localStorageOnDisk(home, "45");
    // WebKit keeps the keys as UTF-8 (the values as UTF-16): the split's key is on disk too.
    await waitFor("the split's key on disk", async () => filesContaining(join(dataDir(home), "webview", "localstorage"), "sorvel-editor-split") !== "");

    // Ctrl+Q: every window agrees, the program ends; a new start shows the project as it was.
    const pid = app.pid();
    xdotool("windowfocus", "--sync", xWindowTitled(pid, "Notes — Sorvel"));
    xdotool("key", "--clearmodifiers", "ctrl+q");
    await waitFor("the program to end", async () => !processAlive(pid));
    await app.stop();
    app = await startSorvel({ home });
    await ready(app.driver);
    const selected = await app.driver.findElement(By.css('button[role="tab"][aria-selected="true"]'));
    assert.equal(await selected.getAttribute("aria-label"), "Customers.sql");
    const editorText = () =>
      app.driver.executeScript('return [...document.querySelectorAll(".cm-content .cm-line")].map((line) => line.textContent).join("\\n")');
    await waitFor("the restored text in the editor", async () => (await editorText()) === text);
    assert.equal(await app.driver.findElement(By.css(".sidebar-divider")).getAttribute("aria-valuenow"), "410");
    assert.equal(
      await app.driver.executeScript('return Math.round(document.querySelector("#workspace-explorer").getBoundingClientRect().width)'),
      410,
    );
    assert.equal(await app.driver.findElement(By.css(".ai-divider")).getAttribute("aria-valuenow"), "440");
    assert.equal(await app.driver.findElement(By.css(".results-divider")).getAttribute("aria-valuenow"), "45");
    assert.equal(await app.driver.executeScript('return getComputedStyle(document.querySelector(".workspace-top")).flexBasis'), "45%");
    await app.screenshot("projects-restored-after-restart");
  });
});

describe("typed SQL across Ctrl+Q and a new start, every key typed on the X display", () => {
  let app;
  // Each case starts its own program; one left running by a failed case would keep the file from ending.
  afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  // Keys pressed and text typed into the window titled `title`, as a person does (X key events).
  function keys(title, ...chords) {
    xdotool("windowfocus", "--sync", xWindowTitled(app.pid(), title));
    xdotool("key", "--clearmodifiers", ...chords);
  }
  function type(title, text) {
    xdotool("windowfocus", "--sync", xWindowTitled(app.pid(), title));
    xdotool("type", "--clearmodifiers", "--delay", "40", "--", text);
  }

  async function start(home) {
    app = await startSorvel({ home });
    await ready(app.driver);
  }

  async function quit() {
    const pid = app.pid();
    keys("Default — Sorvel", "ctrl+q");
    await waitFor("the program to end", async () => !processAlive(pid));
    await app.stop();
    app = undefined;
  }

  async function selectTab(name) {
    const { driver } = app;
    await driver.findElement(By.css(`button[role="tab"][aria-label="${name}.sql"]`)).click();
    await waitFor(`${name} selected`, async () =>
      driver.executeScript(`return document.querySelector('button[role="tab"][aria-selected="true"]')?.getAttribute("aria-label") === arguments[0]`, `${name}.sql`),
    );
  }

  // The active tab's text replaced by typing: everything selected, then the new text key by key.
  async function retype(text) {
    await (await editorContent(app.driver)).click();
    keys("Default — Sorvel", "ctrl+a");
    type("Default — Sorvel", text);
    await waitFor("the typed text in the editor", async () => (await editorText(app.driver)) === text);
  }

  // After a new start the editor shows exactly the saved text; a key typed at its end goes into the saved text.
  async function restoredThenAppended(home, tabId, text, key) {
    const shown = await waitFor("the restored text", async () => {
      const now = await editorText(app.driver);
      return now === text && now;
    }, 5000).catch(async () => editorText(app.driver));
    assert.equal(shown, text, "the editor shows the saved SQL after the new start");
    await (await editorContent(app.driver)).click();
    keys("Default — Sorvel", "ctrl+End");
    type("Default — Sorvel", key);
    const saved = () => stored(home).projects[0].tabs.find((tab) => tab.id === tabId).sql;
    await waitFor("the key in projects.json", async () => saved() !== text).catch(() => undefined);
    assert.equal(saved(), text + key, "projects.json holds the saved SQL and the key typed after the new start");
    assert.equal(await editorText(app.driver), text + key);
    return text + key;
  }

  it("the start tab shows exactly the SQL typed before Ctrl+Q, and a key typed after the new start appends to it", async () => {
    const home = newHome();
    await start(home);
    await dismissGettingStarted(app.driver);
    const typed = "SELECT 42 AS answer, 'typed' AS word;";
    await retype(typed);
    await quit();
    assert.equal(stored(home).projects[0].activeTabId, "default-query");
    assert.equal(stored(home).projects[0].tabs[0].sql, typed);

    await start(home);
    await restoredThenAppended(home, "default-query", typed, "x");
    await app.screenshot("projects-typed-sql-after-restart");
  });

  it("keeps the tab's SQL when everything is selected and an empty clipboard is pasted, by key or from the Edit menu; a real paste still replaces it", async () => {
    const home = newHome();
    await start(home);
    await dismissGettingStarted(app.driver);
    const typed = "SELECT 7 AS kept;";
    await retype(typed);
    await waitFor("the typed SQL saved", async () => stored(home).projects[0].tabs[0].sql === typed);
    const settle = () => new Promise((done) => setTimeout(done, 1000));
    const kept = async (how) => {
      assert.equal(await editorText(app.driver), typed, how);
      assert.equal(stored(home).projects[0].tabs[0].sql, typed, how);
    };
    assert.deepEqual(await app.call("copy_text", { text: "" }), { ok: true, value: null });
    keys("Default — Sorvel", "ctrl+a", "ctrl+v");
    await settle();
    await kept("Ctrl+A, then Ctrl+V with an empty clipboard");
    await chooseFromMenubar(app.driver, "Edit", ["Paste"]);
    await settle();
    await kept("Edit > Paste with an empty clipboard");

    const pasted = "SELECT 8 AS pasted;";
    assert.deepEqual(await app.call("copy_text", { text: pasted }), { ok: true, value: null });
    await (await editorContent(app.driver)).click();
    keys("Default — Sorvel", "ctrl+a", "ctrl+v");
    await waitFor("the pasted SQL in the editor", async () => (await editorText(app.driver)) === pasted);
    await waitFor("the pasted SQL saved", async () => stored(home).projects[0].tabs[0].sql === pasted);
    await app.screenshot("projects-empty-paste-kept-real-paste-replaces");
    await quit();
    assert.equal(stored(home).projects[0].tabs[0].sql, pasted);
  });

  it("with the start tab and two more, each active in turn at Ctrl+Q, every tab shows its own SQL after the new start", async () => {
    const home = newHome();
    await start(home);
    await dismissGettingStarted(app.driver);
    const names = ["Query 1", "Query 2", "Query 3"];
    const texts = {};
    await retype((texts["Query 1"] = "SELECT 1 AS first;"));
    for (const name of names.slice(1)) {
      await app.driver.findElement(By.css('button[aria-label="New query"]')).click();
      await waitFor(`${name} selected`, async () =>
        app.driver.executeScript(`return document.querySelector('button[role="tab"][aria-selected="true"]')?.getAttribute("aria-label") === arguments[0]`, `${name}.sql`),
      );
      await retype((texts[name] = `SELECT '${name}' AS tab;`));
    }
    await waitFor("three tabs saved", async () => stored(home).projects[0].tabs.length === 3);
    const ids = Object.fromEntries(stored(home).projects[0].tabs.map((tab) => [tab.name, tab.id]));
    assert.equal(ids["Query 1"], "default-query");

    for (const [round, active] of names.entries()) {
      await selectTab(active);
      await quit();
      const saved = stored(home).projects[0];
      assert.equal(saved.activeTabId, ids[active]);
      assert.deepEqual(Object.fromEntries(saved.tabs.map((tab) => [tab.name, tab.sql])), texts);

      await start(home);
      const selected = await app.driver.findElement(By.css('button[role="tab"][aria-selected="true"]'));
      assert.equal(await selected.getAttribute("aria-label"), `${active}.sql`);
      texts[active] = await restoredThenAppended(home, ids[active], texts[active], String(round));
      await app.screenshot(`projects-typed-sql-after-restart-${round + 1}`);
      for (const other of names.filter((name) => name !== active)) {
        await selectTab(other);
        assert.equal(await editorText(app.driver), texts[other], `${other} after the new start`);
      }
      await selectTab(active);
    }
    await quit();
    assert.deepEqual(Object.fromEntries(stored(home).projects[0].tabs.map((tab) => [tab.name, tab.sql])), texts);
  });
});

describe("the desktop's close button", () => {
  let app;
  before(async () => {
    app = await startSorvel({ home: newHome() });
    await ready(app.driver);
  });
  after(async () => {
    await app?.stop();
  });

  it("asks the page: a window with a dialog open stays, a settled one saves its project and closes", async () => {
    const { driver } = app;
    const main = await driver.getWindowHandle();
    await popupAction(driver, "New Project…");
    const form = await dialog(driver, "New Project");
    pressCloseButton(app.pid(), "Default — Sorvel");
    await waitFor("the refusal", async () =>
      (await driver.executeScript('return document.querySelector(".status-error")?.textContent')) ===
      "Finish the current dialog before closing.",
    );
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    await form.findElement(By.xpath('.//button[normalize-space()="Cancel"]')).click();
    await dialogGone(driver, "New Project");

    // A second project's window closes on its own button after writing its project.
    const before = await driver.getAllWindowHandles();
    const tab = { id: "notes-tab", name: "Query 1", sql: "", savedSql: "", path: null };
    const notes = { id: "notes", name: "Notes", profiles: [], tabs: [tab], activeTabId: tab.id, history: [], sidebarWidth: 300 };
    assert.equal((await app.call("create_project", { project: notes, separateWindow: true })).value?.windowWarning, null);
    const second = await driver.wait(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), WAIT);
    await driver.switchTo().window(second);
    await ready(driver);
    pressCloseButton(app.pid(), "Notes — Sorvel");
    await waitFor("the window to close", async () => (await driver.getAllWindowHandles()).length === 1);
    await driver.switchTo().window(main);
    assert.ok(stored(app.home).projects.some((project) => project.id === "notes"));
    // The X server may list the remaining window again only a moment after the other one is destroyed.
    await waitFor("the first window alone", async () => windowTitles(app.pid()).join("|") === "Default — Sorvel");
  });
});

describe("secrets and open transactions against the PostgreSQL fixture", () => {
  const keyring = serviceEnvironment("secret-service");
  const pg = serviceEnvironment("postgres");
  const config = () => ({
    name: "fixture",
    host: pg.SORVEL_TEST_PG_HOST,
    port: Number(pg.SORVEL_TEST_PG_PORT),
    database: pg.SORVEL_TEST_PG_DATABASE,
    user: pg.SORVEL_TEST_PG_USER,
    password: pg.SORVEL_TEST_PG_PASSWORD,
    tls: "disable",
  });
  let app;
  let window;
  before(async () => {
    if (!keyring || !pg) return;
    app = await startSorvel({ home: newHome(), env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS } });
    const { driver } = app;
    await ready(driver);
    // A project with the fixture as its data source, in a window of its own.
    const source = { id: "db", config: { ...config(), password: "" }, warnings: [], requiresPassword: true };
    const tab = { id: "ledger-tab", name: "Query 1", sql: "", savedSql: "", path: null, dataSourceId: "db" };
    const ledger = { id: "ledger", name: "Ledger", profiles: [source], tabs: [tab], activeTabId: tab.id, history: [] };
    const before = await driver.getAllWindowHandles();
    assert.equal((await app.call("create_project", { project: ledger, separateWindow: true })).value?.windowWarning, null);
    window = await driver.wait(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), WAIT);
    await driver.switchTo().window(window);
    await ready(driver);
  });
  after(async () => {
    await app?.stop();
  });

  it("keeps a typed password out of every file of the data folder and in the keyring", { skip: (!keyring || !pg) && "no fixture" }, async () => {
    const secret = pg.SORVEL_TEST_PG_PASSWORD;
    const connected = await app.call("connect_database", { config: config() });
    assert.equal(connected.ok, true, JSON.stringify(connected));
    const saved = await app.call("save_credentials", {
      profileId: "db",
      config: config(),
      secrets: { password: secret, sshPassword: "", sshPassphrase: "" },
    });
    assert.deepEqual(saved, { ok: true, value: null });
    // Even a workspace that carries the password is stored without it.
    const shown = (await app.call("load_workspace")).value;
    const own = shown.projects.find((project) => project.id === "ledger");
    own.profiles[0].config.password = secret;
    assert.equal((await app.call("save_workspace", { workspace: shown })).ok, true);
    assert.equal(filesContaining(dataDir(app.home), secret), "");
    const item = execFileSync("secret-tool", ["lookup", "service", SERVICE, "account", '["ledger","db"]'], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS },
      encoding: "utf8",
    });
    assert.ok(item.includes(secret));
    assert.deepEqual((await app.call("load_credentials", { profileId: "db", config: config() })).value, {
      password: secret,
      sshPassword: "",
      sshPassphrase: "",
    });
  });

  it("with BEGIN run in a console keeps the window and the program, and lets both go after the commit", { skip: (!keyring || !pg) && "no fixture" }, async () => {
    const { driver } = app;
    await driver.switchTo().window(window);
    const client = fixtureClient();
    await client.connect();
    try {
      // The console connects through the Data Sources dialog with the keyring's password, and runs BEGIN.
      await openDataSources(driver);
      await pressConnect(driver);
      await waitFor("the dialog to close after connecting", async () => (await countElements(driver, By.css(".connection-form"))) === 0);
      await typeSql(driver, "BEGIN;");
      await press(driver, [Key.CONTROL], Key.ENTER);
      await waitFor("an open transaction", async () => (await sorvelBackends(client)).some((b) => b.state === "idle in transaction"));
      // BEGIN has no rows, so the grid is out of view and the session bar carries the transaction.
      const bar = await driver.wait(
        locatedWhen(By.xpath("//div[contains(@class,'transaction-session-bar')][.//*[@aria-label='Transaction status']]"), textContains("Transaction open")),
        WAIT,
      );

      // Every status sentence the window shows from here on.
      await driver.executeScript(`
        window.__statuses = [];
        new MutationObserver(() => {
          const text = document.querySelector(".status-error")?.textContent;
          if (text && window.__statuses.at(-1) !== text) window.__statuses.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
        window.__sorvelTest.recordSentCommands();`);
      const statuses = () => driver.executeScript("return window.__statuses");
      pressCloseButton(app.pid(), "Ledger — Sorvel");
      await waitFor("the close refusal", async () =>
        (await statuses()).includes("Commit, roll back, or revert pending changes in every console before closing this project."),
      );
      assert.equal((await driver.getAllWindowHandles()).length, 2);

      await driver.executeScript('window.__SORVEL_SHELL__.listen("workspace-quit-cancelled", () => { window.__quitCancelled = true; })');
      xdotool("windowfocus", "--sync", xWindowTitled(app.pid(), "Ledger — Sorvel"));
      xdotool("key", "--clearmodifiers", "ctrl+q");
      // The window answers at once without saving; the other window's answer no longer matters and the request is
      // cancelled. The refusing window keeps its own sentence: the cancellation's generic one is not its cause.
      const answers = await waitFor("the quit answer", async () => {
        const found = (await driver.executeScript("return window.__sorvelTest.sentCommands()")).filter((entry) => entry.command === "quit_ready");
        return found.length > 0 && found;
      });
      assert.equal(answers.length, 1);
      assert.equal(answers[0].args.saved, false);
      await waitFor("the cancelled quit", async () => driver.executeScript("return window.__quitCancelled === true"));
      await new Promise((done) => setTimeout(done, 300));
      const refusal = "Commit, roll back, or revert pending changes and finish open dialogs before quitting.";
      assert.deepEqual((await statuses()).slice(-1), [refusal]);
      assert.ok(!(await statuses()).includes("Quit canceled. Finish open dialogs and save all projects before trying again."));
      assert.equal(await driver.executeScript('return document.querySelector(".status-error")?.textContent'), refusal);
      // The window that agreed learns that the quit was cancelled.
      const other = (await driver.getAllWindowHandles()).find((handle) => handle !== window);
      await driver.switchTo().window(other);
      const cancelled = "Quit canceled. Finish open dialogs and save all projects before trying again.";
      const otherStatus = () => driver.executeScript('return document.querySelector(".status-error")?.textContent ?? null');
      await waitFor("the cancellation in the other window", async () => (await otherStatus()) === cancelled).catch(() => undefined);
      assert.equal(await otherStatus(), cancelled, "the other window's status line");
      await driver.switchTo().window(window);
      assert.ok(await app.call("update_status").then((result) => result.ok), "the program keeps running");
      assert.equal((await driver.getAllWindowHandles()).length, 2);
      await app.screenshot("projects-open-transaction");

      await bar.findElement(By.xpath(".//button[normalize-space()='Submit and Commit']")).click();
      await waitFor("the commit", async () => (await sorvelBackends(client)).every((b) => b.state !== "idle in transaction"));
      await gone(driver, By.css(".transaction-session-bar [aria-label='Transaction status']"), WAIT);
      pressCloseButton(app.pid(), "Ledger — Sorvel");
      await waitFor("the window to close", async () => (await driver.getAllWindowHandles()).length === 1);
      const pid = app.pid();
      xdotool("windowfocus", "--sync", xWindowTitled(pid, "Default — Sorvel"));
      xdotool("key", "--clearmodifiers", "ctrl+q");
      await waitFor("the program to end", async () => !processAlive(pid));
    } finally {
      await client.end();
    }
  });
});
