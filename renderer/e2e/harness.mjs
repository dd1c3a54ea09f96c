// End-to-end harness: drives the real Sorvel executable through WebKitWebDriver
// under the Xvfb test display.
//
//   const app = await startSorvel({ home, args, env });
//   app.driver      selenium-webdriver WebDriver on the window "main"
//   app.home        the private HOME of this instance (XDG folders inside it)
//   app.log()       what WebKitWebDriver and Sorvel printed so far
//   app.driverPid   the process id the instance runs under (its bus session,
//                   WebKitWebDriver and Sorvel run below it)
//   await app.call(command, args)   CommandResult of a command called from the page
//   app.pid()       the process id of Sorvel itself (a descendant of app.driverPid)
//   await app.stop()
//   serviceEnvironment(name)   the variables a test service (xvfb, postgres,
//                   secret-service) wrote for the tests, or undefined
//   await pageRead(read, notYet)   the one way a wait reads page elements: a read that meets an element
//                   the page replaced (or has not drawn yet) answers notYet, and the wait asks again
//   located(locator) / locatedWhen(locator, test)   driver.wait conditions: the first match (once `test`
//                   holds for it), read through pageRead
//   await countElements(driver, locator) / gone(driver, locator)   matches counted (-1 while the page replaces them), or none left
//   processAlive(pid)   whether the process runs (not ended, not a zombie)
//   await openProjectWindow(app, name)   a new project in a window of its own
//                   ("project-N", opened by the program); WebDriver switches to it
//
// Each instance runs in a D-Bus session of its own (dbus-run-session) that ends
// with it, without the accessibility bridge and the desktop portals, in a
// process group of its own: stop() ends the whole group, and so does leaving
// the test process by any way (failure, signal, time-out).
//
// Options: `binary` starts another program in Sorvel's place (a wrapper that
// runs it). Windows WebDriver opens itself are labelled "automation-N",
// outside the window grant.
//
// startPlainSorvel({ home }) starts the executable as a user does, without
// WebDriver and without --automation: its process group, its pid, the
// processor seconds its whole group has used, stop().
//
// Pass the same `home` to a later startSorvel() to restart the program on the
// same data. Sorvel enables automation only because the harness starts it with
// --automation and WebKitWebDriver's inspector address; a normal start never does.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Builder, WebElementCondition } from "selenium-webdriver";

const here = dirname(fileURLToPath(import.meta.url));
export const buildDir = resolve(process.env.SORVEL_BUILD_DIR ?? join(here, "..", "..", "build"));
export const artifactsDir = join(buildDir, "test-artifacts");

// Desktop services a test run keeps out: the accessibility bus and its bridge,
// and the portals (GTK would otherwise start xdg-desktop-portal and the
// document portal with its FUSE mount on the instance's bus).
const quietDesktop = { NO_AT_BRIDGE: "1", GTK_A11Y: "none", GTK_USE_PORTAL: "0" };

export const sessionBusConfig = join(here, "session-bus.conf");

// The environment of a Sorvel started on `screen` with `home` as its whole user folder.
export function desktopEnvironment(screen, home) {
  return {
    ...process.env,
    ...quietDesktop,
    DISPLAY: screen,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
  };
}

const SESSION_TIMEOUT = 60000;
const QUIT_TIMEOUT = 10000;
const GROUP_END_TIMEOUT = 10000;

// Process groups of the instances still running; ended when this process ends.
const groups = new Set();

function signalGroup(group, signal) {
  try {
    process.kill(-group, signal);
    return true;
  } catch {
    return false; // no process of the group is left
  }
}

process.on("exit", () => {
  for (const group of groups) signalGroup(group, "SIGKILL");
});
for (const [signal, number] of [
  ["SIGINT", 2],
  ["SIGTERM", 15],
  ["SIGHUP", 1],
]) {
  process.once(signal, () => process.exit(128 + number));
}

// Kills every process of the group and waits until none is left.
async function endGroup(group) {
  const end = Date.now() + GROUP_END_TIMEOUT;
  while (signalGroup(group, "SIGKILL") && Date.now() < end) {
    await new Promise((done) => setTimeout(done, 50));
  }
  groups.delete(group);
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** The variables a test service wrote (tests/test_services.cmake), or undefined when it is not running. */
export function serviceEnvironment(name) {
  const root = process.env.SORVEL_TEST_SERVICES ?? join(buildDir, "test-services");
  try {
    const text = readFileSync(join(root, name, `${name}.env`), "utf8");
    return Object.fromEntries(
      text
        .split("\n")
        .filter((line) => line.includes("="))
        .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
    );
  } catch {
    return undefined;
  }
}

export function display() {
  return serviceEnvironment("xvfb")?.DISPLAY ?? process.env.DISPLAY;
}

async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForDriver(port, child) {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    if (child.exitCode !== null) throw new Error("WebKitWebDriver exited before it was ready");
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

const sorvelBinary = realpathSync(join(buildDir, "bin", "sorvel"));

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
}

/** Whether a process runs (a process that ended and waits for its parent to collect it does not). */
export function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
  } catch {
    return false;
  }
}

// Sorvel's process: the descendant of `root` running the Sorvel executable
// (WebKitWebDriver starts it, possibly through a wrapper script), or another
// build's executable given in its place.
function sorvelPid(root, other = sorvelBinary) {
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!pid) continue;
    try {
      const exe = readlinkSync(`/proc/${pid}/exe`);
      if (exe !== sorvelBinary && exe !== other) continue;
    } catch {
      continue; // the process ended while we looked
    }
    for (let up = parentOf(pid); up > 1; up = parentOf(up)) if (up === root) return pid;
  }
  return undefined;
}

// Creates a project in a window of its own with the program's create_project
// and switches WebDriver to the new window; answers its handle.
export async function openProjectWindow(app, name, timeout = 15000) {
  const { driver } = app;
  const before = await driver.getAllWindowHandles();
  const tab = { id: `${name}-tab`, name: "Query 1", sql: "", savedSql: "", path: null };
  const project = { id: `${name}-project`, name, profiles: [], tabs: [tab], activeTabId: tab.id, history: [] };
  const created = await app.call("create_project", { project, separateWindow: true });
  if (!created.ok || created.value.windowWarning) throw new Error(`no project window: ${JSON.stringify(created)}`);
  const handle = await driver.wait(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), timeout);
  await driver.switchTo().window(handle);
  await driver.wait(async () => driver.executeScript("return Boolean(window.__sorvelTest)"), timeout);
  return handle;
}

/**
 * Waits until the web view's local storage of this home holds the text on disk: WebKit writes local storage to
 * its database in batches, so a test that stops the program waits for the value to reach the file.
 */
export async function localStorageOnDisk(home, text) {
  const folder = join(home, ".local", "share", "local.sorvel.postgres", "webview", "localstorage");
  const wanted = Buffer.from(text, "utf16le");
  for (;;) {
    const files = readdirSync(folder).filter((name) => name.startsWith("sorvel_localhost"));
    if (files.some((name) => readFileSync(join(folder, name)).includes(wanted))) return;
    await new Promise((done) => setTimeout(done, 100));
  }
}

// Waits for the workbench's first-run check and closes Getting Started as a user would. The workbench marks
// the guide open as soon as the check opens it, while the guide's lazily loaded module may still be on its
// way: an open dialog would take later clicks and refuse a quit or a project switch.
export async function dismissGettingStarted(driver, { timeout = 15000 } = {}) {
  await driver.wait(async () => (await countElements(driver, { css: '.workbench[data-first-run="checked"]' })) > 0, timeout);
  const open = { css: '.workbench[data-getting-started="open"]' };
  const guide = { css: 'button[aria-label="Close getting started"]' };
  await driver.wait(async () => {
    // A drawn guide counts too: a build before the mark (a benchmark's other side) still closes it.
    if ((await countElements(driver, open)) === 0 && (await countElements(driver, guide)) === 0) return true;
    // The page may replace the button between the query and the click: asked again.
    for (const close of await pageRead(() => driver.findElements(guide), [])) await pageRead(() => close.click());
    return false;
  }, timeout);
}

// As dismissGettingStarted, and then waits for a project switch's cover to go: the window takes clicks.
export async function settleWorkbench(driver, { timeout = 15000 } = {}) {
  await dismissGettingStarted(driver, { timeout });
  await driver.wait(async () => (await countElements(driver, { css: ".project-transition" })) === 0, timeout);
}

// What WebDriver answers when a read meets the page between two renders: an element it held was replaced, or
// one it looks for is not drawn yet. Inside a wait both mean "not yet".
const NOT_YET = new Set(["StaleElementReferenceError", "NoSuchElementError"]);

/**
 * The one read of page elements a wait makes: runs `read` and answers its value, or `notYet` when the page
 * replaced an element under it (React draws rows anew while they are read) or has not drawn it yet.
 */
export async function pageRead(read, notYet = undefined) {
  try {
    return await read();
  } catch (error) {
    if (NOT_YET.has(error?.name)) return notYet;
    throw error;
  }
}

/** Asks `check` every 100 ms until it answers something truthy, which is returned; fails naming `what` after `timeout` ms. */
export async function waitFor(what, check, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await pageRead(check, false);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

/**
 * A driver.wait condition answering the first element that matches and passes `test` (an async check of the
 * element), read afresh on every poll; `driver.wait(...)` then answers that element (`.click()` chains).
 */
export function locatedWhen(locator, test = async (element) => Boolean(element), description = "") {
  return new WebElementCondition(`for ${locator}${description}`, (driver) =>
    pageRead(async () => {
      const [element] = await driver.findElements(locator);
      return element && (await test(element)) ? element : undefined;
    }),
  );
}

/** A driver.wait condition answering the first element that matches (selenium's own fails on a replaced element). */
export const located = (locator) => locatedWhen(locator);

/** The conditions of `locatedWhen` the tests use. */
// Enabled and outside any inert pane: the window makes panes inert while a grid operation runs.
export const enabled = async (element) =>
  (await element.isEnabled()) && (await element.getDriver().executeScript("return !arguments[0].closest('[inert]')", element));
export const shown = (element) => element.isDisplayed();
export const textIs = (text) => async (element) => (await element.getText()) === text;
export const textContains = (text) => async (element) => (await element.getText()).includes(text);

// How many elements match, or -1 while the page replaces them under the query (a caller's wait asks again).
export const countElements = (driver, locator) => pageRead(async () => (await driver.findElements(locator)).length, -1);

// Waits until nothing matches.
export const gone = (driver, locator, timeout = 20000) => driver.wait(async () => (await countElements(driver, locator)) === 0, timeout);

// Homes go when the test file's process ends: left behind they pile up in /tmp, and a GTK file chooser
// whose typed path passes through /tmp then lists and sorts thousands of entries (minutes under load).
const homes = [];
process.on("exit", () => {
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

export function newHome(prefix = "sorvel-e2e-") {
  const home = mkdtempSync(join(tmpdir(), prefix));
  homes.push(home);
  return home;
}

// WebDriver's screenshot waits for the window's next drawn frame. A web view drawn without GPU compositing draws
// only when something in it changes, so a still window (one that lost focus to another, its caret no longer
// blinking) would never answer: a corner pixel outside the interface is changed until the screenshot comes back.
const SHOT_NUDGE =
  "let n = document.getElementById('sorvel-test-shot');" +
  "if (arguments[0] === 'done') { n?.remove(); return; }" +
  "if (!n) { n = document.createElement('div'); n.id = 'sorvel-test-shot';" +
  "  n.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';" +
  "  document.documentElement.appendChild(n); }" +
  "n.style.background = n.style.background === 'rgba(0, 0, 0, 0.02)' ? 'rgba(0, 0, 0, 0.01)' : 'rgba(0, 0, 0, 0.02)';";

async function takeScreenshot(driver) {
  let taken = false;
  const shot = driver.takeScreenshot().finally(() => {
    taken = true;
  });
  const nudge = (async () => {
    await new Promise((done) => setTimeout(done, 50));
    while (!taken) {
      await driver.executeScript(SHOT_NUDGE, "nudge").catch(() => {});
      await new Promise((done) => setTimeout(done, 100));
    }
  })();
  try {
    return await shot;
  } finally {
    await nudge;
    await driver.executeScript(SHOT_NUDGE, "done").catch(() => {});
  }
}

/**
 * A screenshot of what the window shows now, saved as artifacts/<name>.png: WebKit's screenshot is the last composited
 * frame, so two frames are painted (and given time to reach the screen) first.
 */
export async function screenshot(app, name) {
  await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  await new Promise((done) => setTimeout(done, 300));
  return app.screenshot(name);
}

/** After a failed case, what the window showed, as artifacts/<prefix>-failed-<case>.png; a window already gone adds no failure. */
export async function screenshotIfFailed(app, prefix, t) {
  if (!app || !(t.passed === false || t.error)) return;
  await app.screenshot(`${prefix}-failed-${t.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 60)}`).catch(() => undefined);
}

export async function startSorvel({ home = newHome(), args = [], env = {}, binary } = {}) {
  const screen = display();
  if (!screen) throw new Error("No test display: start the xvfb fixture.");
  mkdirSync(artifactsDir, { recursive: true });
  const port = await freePort();
  const output = [];
  // A caller that brings its own bus (a Secret Service fixture's) keeps it.
  const driverCommand = ["WebKitWebDriver", `--port=${port}`];
  const command = env.DBUS_SESSION_BUS_ADDRESS
    ? driverCommand
    : ["dbus-run-session", `--config-file=${sessionBusConfig}`, "--", ...driverCommand];
  const child = spawn(command[0], command.slice(1), {
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...desktopEnvironment(screen, home), ...env },
  });
  groups.add(child.pid);
  child.stdout.on("data", (chunk) => output.push(chunk.toString()));
  child.stderr.on("data", (chunk) => output.push(chunk.toString()));
  try {
    await waitForDriver(port, child);
    const browser = binary ?? join(buildDir, "bin", "sorvel");
    const driver = await withTimeout(
      new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: "Sorvel",
          "webkitgtk:browserOptions": { binary: browser, args: [...args, "--automation"] },
        })
        .build(),
      SESSION_TIMEOUT,
      "Starting the WebDriver session",
    );
    await driver.wait(async () => driver.executeScript("return Boolean(window.__sorvelTest)"), 15000);
    const app = {
      driver,
      home,
      driverPid: child.pid,
      log: () => output.join(""),
      pid: () => sorvelPid(child.pid, binary ? realpathSync(binary) : sorvelBinary),
      call: (command, commandArgs = {}) =>
        driver.executeAsyncScript(
          "const done = arguments[arguments.length - 1];" +
            "window.__sorvelTest.callCommand(arguments[0], arguments[1]).then(done, (e) => done({ thrown: String(e) }));",
          command,
          commandArgs,
        ),
      async screenshot(name) {
        const png = await takeScreenshot(driver);
        const path = join(artifactsDir, `${name}.png`);
        writeFileSync(path, png, "base64");
        return path;
      },
      async stop() {
        try {
          await withTimeout(driver.quit(), QUIT_TIMEOUT, "Ending the WebDriver session");
        } catch {
          // the program may have closed its last window first
        }
        await endGroup(child.pid);
        writeFileSync(join(artifactsDir, `sorvel-${port}.log`), output.join(""));
      },
    };
    return app;
  } catch (error) {
    await endGroup(child.pid);
    writeFileSync(join(artifactsDir, `sorvel-${port}-failed.log`), output.join(""));
    throw error;
  }
}

// Processor seconds (user and system) used so far by every process of the group.
function groupCpuSeconds(group) {
  const ticks = 100; // USER_HZ on Linux
  let total = 0;
  for (const entry of readdirSync("/proc")) {
    if (!Number(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      // After the name: state, ppid, pgrp, …; utime and stime are the 12th and 13th of these.
      if (Number(fields[2]) === group) total += Number(fields[11]) + Number(fields[12]);
    } catch {
      // the process ended while we looked
    }
  }
  return total / ticks;
}

/** Sorvel started as a user starts it: no WebDriver, no automation, in a D-Bus session and process group of its own. */
export async function startPlainSorvel({ home = newHome() } = {}) {
  const screen = display();
  if (!screen) throw new Error("No test display: start the xvfb fixture.");
  const child = spawn("dbus-run-session", [`--config-file=${sessionBusConfig}`, "--", sorvelBinary], {
    detached: true,
    stdio: "ignore",
    env: desktopEnvironment(screen, home),
  });
  groups.add(child.pid);
  let pid;
  try {
    pid = await waitFor("Sorvel to start", () => sorvelPid(child.pid));
  } catch (error) {
    await endGroup(child.pid);
    throw error;
  }
  return {
    home,
    group: child.pid,
    pid: () => pid,
    cpuSeconds: () => groupCpuSeconds(child.pid),
    stop: () => endGroup(child.pid),
  };
}
