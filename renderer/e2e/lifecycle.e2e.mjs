// Quitting, closing windows, signals, the clipboard commands, the native menu
// and the updater's starting status, on the real application.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { choosersOf, focusWindow, windowsOf, xdotool } from "./desktop.mjs";
import {
  buildDir,
  countElements,
  dismissGettingStarted,
  display,
  newHome,
  openProjectWindow,
  processAlive as alive,
  startPlainSorvel,
  startSorvel,
  waitFor,
} from "./harness.mjs";

const sorvel = realpathSync(join(buildDir, "bin", "sorvel"));
const watched = ["workspace-quit", "workspace-update", "workspace-quit-cancelled", "menu-action"];

// Runs Sorvel and writes its exit status beside it, since WebKitWebDriver does not tell it.
function exitStatusWrapper() {
  const dir = newHome("sorvel-exit-");
  const script = join(dir, "sorvel-wrapper");
  const status = join(dir, "exit-status");
  writeFileSync(script, `#!/bin/sh\n"${sorvel}" "$@"\necho $? > "${status}"\n`);
  chmodSync(script, 0o755);
  return { script, status: () => (existsSync(status) ? readFileSync(status, "utf8").trim() : null) };
}

// Records the watched events of the current window in window.__events.
async function recordEvents(driver) {
  await driver.executeScript(
    `window.__events = [];
     for (const name of arguments[0]) window.__SORVEL_SHELL__.listen(name, (payload) => window.__events.push([name, payload]));`,
    watched,
  );
}

async function eventsOf(driver, handle) {
  await driver.switchTo().window(handle);
  return driver.executeScript("return window.__events");
}

// A second project in a window of its own; both windows record the watched events.
async function openSecondWindow(app) {
  const { driver } = app;
  const main = await driver.getWindowHandle();
  // The start window has its project (and has run its first-run check) before the second opens;
  // its first-run guide is dismissed, as a user would.
  await dismissGettingStarted(driver);
  const second = await openProjectWindow(app, "Second");
  await recordEvents(driver);
  await driver.switchTo().window(main);
  await recordEvents(driver);
  return { main, second };
}

// The page of the current window stops answering for a while: a hung page.
async function hangPage(driver, milliseconds) {
  await driver.executeScript(
    "const ms = arguments[0]; setTimeout(() => { const end = Date.now() + ms; while (Date.now() < end) {} }, 100); return true;",
    milliseconds,
  );
  await new Promise((done) => setTimeout(done, 300));
}

// Sends a command after this script has returned, without waiting: its
// answer may never come when the application exits.
async function send(driver, command, args) {
  await driver.executeScript(
    "const [command, args] = arguments; setTimeout(() => window.__sorvelTest.callCommand(command, args), 200); return true;",
    command,
    args,
  );
}

describe("quit coordination with two windows", () => {
  let app;
  const wrapper = exitStatusWrapper();
  before(async () => {
    app = await startSorvel({ binary: wrapper.script });
  });
  after(async () => {
    await app?.stop();
  });

  it("asks both windows, is cancelled after 30 seconds without every answer, then exits when all agree", async () => {
    const { driver } = app;
    const { main, second } = await openSecondWindow(app);
    assert.equal(await driver.executeScript("return window.__SORVEL_SHELL__.windowLabel"), "main");
    await driver.switchTo().window(second);
    assert.equal(await driver.executeScript("return window.__SORVEL_SHELL__.windowLabel"), "project-1");
    await hangPage(driver, 36000);

    await driver.switchTo().window(main);
    assert.deepEqual(await app.call("request_quit"), { ok: true, value: null });
    assert.deepEqual(await app.call("request_quit"), {
      ok: false,
      error: { message: "Finish the current quit or update request before trying again." },
    });
    // The main window agrees on its own; the hung one cannot: the request is cancelled for both.
    const cancelled = await waitFor(
      "workspace-quit-cancelled",
      async () => {
        const seen = await eventsOf(driver, main);
        return seen.length === 2 && seen;
      },
      40000,
    );
    assert.deepEqual(cancelled, [["workspace-quit", { requestId: 1 }], ["workspace-quit-cancelled", null]]);
    // The page shows the sentence on its next render after the event, which a busy machine delays.
    await waitFor(
      "the quit-cancelled sentence",
      async () =>
        (await driver.executeScript('return document.querySelector(".status-error")?.textContent')) ===
        "Quit canceled. Finish open dialogs and save all projects before trying again.",
    );
    assert.ok(alive(app.pid()));
    // Once it answers again, the late answer to the old request counts for nothing.
    const late = await waitFor(
      "the second window's events",
      async () => {
        const seen = await eventsOf(driver, second);
        return seen.length === 2 && seen;
      },
      40000,
    );
    assert.deepEqual(late, [["workspace-quit", { requestId: 1 }], ["workspace-quit-cancelled", null]]);
    assert.ok(alive(app.pid()));

    // Both windows agree to the next request, and the program exits.
    await send(driver, "request_quit", {});
    assert.equal(await waitFor("the exit", async () => wrapper.status(), 20000), "0");
  });
});

describe("ending the application", () => {
  it("closing the only window exits at once with status 0", async () => {
    const wrapper = exitStatusWrapper();
    const app = await startSorvel({ binary: wrapper.script });
    try {
      const pid = app.pid();
      assert.ok(pid);
      await app.driver.close();
      assert.equal(await waitFor("the exit", async () => wrapper.status(), 10000), "0");
      assert.equal(alive(pid), false);
    } finally {
      await app.stop();
    }
  });

  it("SIGTERM with two windows open holds the exit, refuses new windows while it asks, and exits when both agree", async () => {
    const wrapper = exitStatusWrapper();
    const app = await startSorvel({ binary: wrapper.script });
    try {
      const { driver } = app;
      const { main, second } = await openSecondWindow(app);
      await driver.switchTo().window(second);
      await hangPage(driver, 8000);
      const pid = app.pid();
      process.kill(pid, "SIGTERM");
      await waitFor("workspace-quit", async () => (await eventsOf(driver, main)).length > 0);
      // A second signal while the request runs starts nothing new.
      process.kill(pid, "SIGINT");
      await driver.switchTo().window(main);
      assert.deepEqual(await app.call("update_status").then((r) => r.ok), true);
      assert.deepEqual(await eventsOf(driver, main), [["workspace-quit", { requestId: 1 }]]);
      assert.ok(alive(pid));
      assert.equal(wrapper.status(), null);
      // No window opens while the windows are being asked: it would not be asked itself.
      await driver.switchTo().window(main);
      const tab = { id: "third-tab", name: "Query 1", sql: "", savedSql: "", path: null };
      const third = { id: "third", name: "Third", profiles: [], tabs: [tab], activeTabId: tab.id, history: [] };
      const refused = await app.call("create_project", { project: third, separateWindow: true });
      assert.equal(
        refused.value?.windowWarning,
        "The project window could not be opened: Finish the current quit or update request before trying again.",
      );
      await assert.rejects(driver.switchTo().newWindow("window"));
      assert.equal((await driver.getAllWindowHandles()).length, 2);

      // The hung window answers once it runs again; both agreed, the program exits.
      assert.equal(await waitFor("the exit", async () => wrapper.status(), 30000), "0");
    } finally {
      await app.stop();
    }
  });
});

function clipboard() {
  return execFileSync("xclip", ["-o", "-selection", "clipboard"], {
    env: { ...process.env, DISPLAY: display() },
    maxBuffer: 64 * 1024 * 1024,
    encoding: "utf8",
  });
}

describe("the synchronous commands", () => {
  let app;
  before(async () => {
    app = await startSorvel();
  });
  after(async () => {
    await app?.stop();
  });

  // A text of `size` bytes made in the page, so it need not cross WebDriver.
  const copyOfSize = (size) =>
    app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const text = "0123456789abcdef".repeat(Math.ceil(arguments[0] / 16)).slice(0, arguments[0] - 1) + "!";
       window.__sorvelTest.callCommand("copy_text", { text }).then(done, (e) => done({ thrown: String(e) }));`,
      size,
    );

  it("copies 30,000,000 bytes and refuses one byte more, leaving the clipboard as it was", async () => {
    assert.deepEqual(await copyOfSize(30_000_000), { ok: true, value: null });
    const copied = clipboard();
    assert.equal(copied.length, 30_000_000);
    assert.ok(copied.startsWith("0123456789abcdef") && copied.endsWith("!"));

    assert.deepEqual(await copyOfSize(30_000_001), {
      ok: false,
      error: { message: "This selection is too large to copy." },
    });
    assert.equal(clipboard().length, 30_000_000);
  });

  it("reads up to 2 MiB of text and refuses more", async () => {
    assert.deepEqual(await app.call("copy_text", { text: "" }), { ok: true, value: null });
    const readLength = () =>
      app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__sorvelTest.callCommand("read_text", {}).then(
           (r) => done(r.ok ? { ok: true, length: r.value.length, end: r.value.slice(-1) } : r),
           (e) => done({ thrown: String(e) }));`,
      );
    assert.deepEqual(await copyOfSize(2_097_152), { ok: true, value: null });
    assert.deepEqual(await readLength(), { ok: true, length: 2_097_152, end: "!" });
    assert.deepEqual(await copyOfSize(2_097_153), { ok: true, value: null });
    assert.deepEqual(await readLength(), {
      ok: false,
      error: { message: "Clipboard text exceeds the 2 MiB limit." },
    });
  });

  it("answers the starting update status, and refuses to install without a download", async () => {
    const status = await app.call("update_status");
    assert.equal(status.ok, true);
    const { phase, currentVersion, downloaded, enabled } = status.value;
    assert.deepEqual({ currentVersion, downloaded, enabled }, { currentVersion: "1.0.0", downloaded: 0, enabled: false });
    // This build names no update server: it offers no in-app updates and never checks.
    assert.equal(phase, "idle");
    assert.deepEqual(await app.call("install_update"), {
      ok: false,
      error: { message: "Download and verify the update before installing it." },
    });
  });

  it("cancels nothing that is not running", async () => {
    assert.deepEqual(await app.call("cancel_database_tool", { requestId: "r1" }), { ok: true, value: false });
    assert.deepEqual(await app.call("cancel_assistant", { requestId: "r1" }), { ok: true, value: null });
    assert.deepEqual(await app.call("copy_text", {}), {
      ok: false,
      error: { message: "invalid args `text` for command `copy_text`: command copy_text missing required key text" },
    });
  });
});

describe("the native menu", () => {
  let app;
  before(async () => {
    app = await startSorvel();
  });
  after(async () => {
    await app?.stop();
  });

  let windows;
  let mainHandle;

  // The X window of each WebDriver window: focus each in turn and ask the pages which has focus.
  async function xWindows(driver, handles) {
    const ids = xdotool("search", "--onlyvisible", "--pid", String(app.pid())).split("\n");
    const byHandle = new Map();
    for (const id of ids) {
      xdotool("windowfocus", "--sync", id);
      for (const handle of handles) {
        await driver.switchTo().window(handle);
        if (await waitFor("focus", async () => driver.executeScript("return document.hasFocus()"), 2000).catch(() => false)) {
          byHandle.set(handle, id);
        }
      }
    }
    return byHandle;
  }

  // Save and Open answer their menu-action with the native file dialog, which holds the application's input
  // until it closes; it is cancelled from the keyboard so that the next keys reach the windows.
  async function cancelFileDialog() {
    const [dialog] = await waitFor("the file dialog", () => {
      const found = choosersOf(app.pid());
      return found.length > 0 && found;
    });
    await focusWindow(dialog);
    xdotool("key", "--clearmodifiers", "Escape");
    await waitFor("the file dialog to close", () => choosersOf(app.pid()).length === 0);
  }

  it("sends the Save accelerator's menu-action to the focused window only", async () => {
    const { driver } = app;
    const { main, second } = await openSecondWindow(app);
    mainHandle = main;
    windows = await xWindows(driver, [main, second]);
    assert.equal(windows.size, 2);
    for (const [focused, other] of [
      [main, second],
      [second, main],
    ]) {
      for (const handle of [focused, other]) {
        await driver.switchTo().window(handle);
        // The workbench runs Ctrl+S itself; hide the key from it (without
        // handling it) so that it stays unhandled and reaches the menu.
        await driver.executeScript(`
          window.__events = [];
          if (!window.__hideSave) {
            window.__hideSave = true;
            window.addEventListener("keydown", (event) => {
              if (event.ctrlKey && event.key === "s") event.stopPropagation();
            }, { capture: true });
          }`);
      }
      xdotool("windowfocus", "--sync", windows.get(focused));
      xdotool("key", "--clearmodifiers", "ctrl+s");
      await driver.switchTo().window(focused);
      const events = await waitFor("menu-action", async () => {
        const seen = await driver.executeScript("return window.__events");
        return seen.length && seen;
      });
      assert.deepEqual(events, [["menu-action", "file.saveSql"]]);
      assert.deepEqual(await eventsOf(driver, other), []);
      await cancelFileDialog();
    }
  });

  it("gives the page the key first: a key it handles never reaches the menu", async () => {
    const { driver } = app;
    // With the projects popup open the workbench leaves Ctrl+O to the menu.
    const [handle, id] = [mainHandle, windows.get(mainHandle)];
    await driver.switchTo().window(handle);
    await driver.findElement({ css: 'button[aria-label="Projects"]' }).click();
    await driver.findElement({ css: '.project-popup[role="menu"]' });
    await driver.executeScript(`
      window.__events = [];
      window.__keys = [];
      window.addEventListener("keydown", (event) => {
        if (event.ctrlKey && event.key === "s") { event.preventDefault(); window.__keys.push("s"); }
      }, { capture: true });`);
    xdotool("windowfocus", "--sync", id);
    xdotool("key", "--clearmodifiers", "ctrl+s");
    xdotool("key", "--clearmodifiers", "ctrl+o");
    const events = await waitFor("menu-action", async () => {
      const seen = await driver.executeScript("return window.__events");
      return seen.length && seen;
    });
    assert.deepEqual(events, [["menu-action", "file.openSql"]]);
    assert.deepEqual(await driver.executeScript("return window.__keys"), ["s"]);
    await cancelFileDialog();
  });

  it("hands a key the page leaves unhandled to it once: one press of Shift, Ctrl or Alt is one keydown and one keyup", async () => {
    const { driver } = app;
    const [handle, id] = [mainHandle, windows.get(mainHandle)];
    await driver.switchTo().window(handle);
    await driver.executeScript(`
      window.__keyCounts = {};
      for (const type of ["keydown", "keyup"]) {
        window.addEventListener(type, (event) => {
          const key = type + " " + event.key;
          window.__keyCounts[key] = (window.__keyCounts[key] ?? 0) + 1;
        }, { capture: true });
      }`);
    await focusWindow(id);
    for (const [xKey, key] of [["shift", "Shift"], ["ctrl", "Control"], ["alt", "Alt"]]) {
      await driver.executeScript("window.__keyCounts = {}");
      xdotool("key", xKey);
      // Keys reach the page in order: once Escape's keyup is there, every modifier event before it is too, and a
      // modifier that circled between the page and the window would have come again and again by then.
      xdotool("key", "Escape");
      await waitFor(`Escape's keyup after ${key}`, async () => (await driver.executeScript("return window.__keyCounts"))["keyup Escape"] === 1);
      assert.deepEqual(await driver.executeScript("return window.__keyCounts"), {
        [`keydown ${key}`]: 1,
        [`keyup ${key}`]: 1,
        "keydown Escape": 1,
        "keyup Escape": 1,
      }, key);
    }
  });

  it("Ctrl+Q asks every window instead of quitting; a window with a dialog open refuses", async () => {
    const { driver } = app;
    const handles = await driver.getAllWindowHandles();
    for (const handle of handles) {
      await driver.switchTo().window(handle);
      await driver.executeScript("window.__events = []");
    }
    // The start window shows a project dialog: it refuses.
    const handle = mainHandle;
    await driver.switchTo().window(handle);
    if ((await driver.findElements({ css: ".project-popup" })).length === 0) {
      await driver.findElement({ css: 'button[aria-label="Projects"]' }).click();
    }
    await driver.findElement({ xpath: '//button[normalize-space()="New Project…"]' }).click();
    await driver.wait(async () => (await countElements(driver, { css: 'form[aria-label="New Project"]' })) > 0, 15000);
    xdotool("windowfocus", "--sync", windows.get(handle));
    xdotool("key", "--clearmodifiers", "ctrl+q");
    for (const each of handles) {
      const events = await waitFor("the cancelled request", async () => {
        const seen = await eventsOf(driver, each);
        return seen.length === 2 && seen;
      });
      assert.deepEqual(events, [["workspace-quit", { requestId: 1 }], ["workspace-quit-cancelled", null]]);
    }
    // The refusing window keeps its own sentence: the cancellation's generic one is not its cause.
    await driver.switchTo().window(handle);
    assert.equal(
      await driver.executeScript('return document.querySelector(".status-error")?.textContent'),
      "Commit, roll back, or revert pending changes and finish open dialogs before quitting.",
    );
    assert.ok(alive(app.pid()));
  });
});

describe("a plain start of the executable", () => {
  let app;
  before(async () => {
    app = await startPlainSorvel();
  });
  after(async () => {
    await app?.stop();
  });

  // Processor seconds the whole program (Sorvel, its web processes) uses in `ms` milliseconds.
  const busyOver = async (ms) => {
    const start = app.cpuSeconds();
    await new Promise((done) => setTimeout(done, ms));
    return app.cpuSeconds() - start;
  };
  // Idle: under a tenth of a core.
  const IDLE_SHARE = 0.1;

  it("stays idle after one press each of Shift, Ctrl and Alt", async () => {
    const [id] = await waitFor("the window", () => {
      const found = windowsOf(app.pid());
      return found.length > 0 && found;
    });
    await focusWindow(id);
    // The interface has loaded once the program rests.
    const before = await waitFor("the program to rest after its start", async () => {
      const used = await busyOver(1000);
      return used < IDLE_SHARE && { used };
    }, 60000);
    xdotool("key", "shift", "ctrl", "alt");
    const after = await busyOver(2000);
    assert.ok(after < 2 * IDLE_SHARE, `${after.toFixed(2)} processor seconds in the 2 s after the three presses (${before.used.toFixed(2)} in 1 s before)`);
  });

  it("quits at once when its process group is sent SIGTERM, as a logout does", async () => {
    const pid = app.pid();
    assert.ok(alive(pid));
    // The signal reaches the web processes too: no page is left to answer the quit request.
    process.kill(-app.group, "SIGTERM");
    await waitFor("Sorvel to end", () => !alive(pid), 10000);
  });
});
