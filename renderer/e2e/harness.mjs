// End-to-end harness: drives the real Sorvel executable through WebKitWebDriver
// under the Xvfb test display.
//
//   const app = await startSorvel({ home, args, env });
//   app.driver      selenium-webdriver WebDriver on the window "main"
//   app.home        the private HOME of this instance (XDG folders inside it)
//   app.log()       what WebKitWebDriver and Sorvel printed so far
//   app.driverPid   WebKitWebDriver's process id (Sorvel runs below it)
//   await app.call(command, args)   CommandResult of a command called from the page
//   app.pid()       the process id of Sorvel itself (a child of WebKitWebDriver)
//   await app.stop()
//   await openProjectWindow(app, name)   a new project in a window of its own
//                   ("project-N", opened by the program); WebDriver switches to it
//
// Options: `binary` starts another program in Sorvel's place (a wrapper that
// runs it). Windows WebDriver opens itself are labelled "automation-N",
// outside the window grant.
//
// Pass the same `home` to a later startSorvel() to restart the program on the
// same data. Sorvel enables automation only because the harness starts it with
// --automation and WebKitWebDriver's inspector address; a normal start never does.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Builder } from "selenium-webdriver";

const here = dirname(fileURLToPath(import.meta.url));
export const buildDir = resolve(process.env.SORVEL_BUILD_DIR ?? join(here, "..", "..", "build"));
export const artifactsDir = join(buildDir, "test-artifacts");

function serviceEnvironment(name) {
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

// The Sorvel process that WebKitWebDriver started.
export function sorvelPid(driverPid, binary) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === driverPid && readlinkSync(`/proc/${entry}/exe`) === binary) return Number(entry);
    } catch {
      // the process ended while we looked
    }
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

export function newHome(prefix = "sorvel-e2e-") {
  return mkdtempSync(join(tmpdir(), prefix));
}

export async function startSorvel({ home = newHome(), args = [], env = {}, binary } = {}) {
  const screen = display();
  if (!screen) throw new Error("No test display: start the xvfb fixture.");
  mkdirSync(artifactsDir, { recursive: true });
  const port = await freePort();
  const output = [];
  const child = spawn("WebKitWebDriver", [`--port=${port}`], {
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...process.env,
      DISPLAY: screen,
      HOME: home,
      XDG_DATA_HOME: join(home, ".local", "share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_CONFIG_HOME: join(home, ".config"),
      ...env,
    },
  });
  child.stdout.on("data", (chunk) => output.push(chunk.toString()));
  child.stderr.on("data", (chunk) => output.push(chunk.toString()));
  const kill = () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  };
  try {
    await waitForDriver(port, child);
    const browser = binary ?? join(buildDir, "bin", "sorvel");
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: "Sorvel",
        "webkitgtk:browserOptions": { binary: browser, args: [...args, "--automation"] },
      })
      .build();
    await driver.wait(async () => driver.executeScript("return Boolean(window.__sorvelTest)"), 15000);
    const app = {
      driver,
      home,
      driverPid: child.pid,
      log: () => output.join(""),
      pid: () => sorvelPid(child.pid, browser),
      call: (command, commandArgs = {}) =>
        driver.executeAsyncScript(
          "const done = arguments[arguments.length - 1];" +
            "window.__sorvelTest.callCommand(arguments[0], arguments[1]).then(done, (e) => done({ thrown: String(e) }));",
          command,
          commandArgs,
        ),
      async screenshot(name) {
        const png = await driver.takeScreenshot();
        const path = join(artifactsDir, `${name}.png`);
        writeFileSync(path, png, "base64");
        return path;
      },
      async stop() {
        try {
          await driver.quit();
        } catch {
          // the program may have closed its last window first
        }
        kill();
        await new Promise((done) => (child.exitCode !== null ? done() : child.once("exit", done)));
        writeFileSync(join(artifactsDir, `sorvel-${port}.log`), output.join(""));
      },
    };
    return app;
  } catch (error) {
    kill();
    writeFileSync(join(artifactsDir, `sorvel-${port}-failed.log`), output.join(""));
    throw error;
  }
}
