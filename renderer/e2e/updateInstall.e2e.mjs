// Installing an update with the real program, installed as a user would have it: `cmake --install` puts it into
// a throw-away folder that this test's own mount namespace shows as /opt/sorvel (the build's install prefix), so
// nothing of the machine changes. A loopback HTTPS server with a test CA serves a release made here from the
// installed tree (version 1.0.1, its file manifest, signed with minisign and a test key that the install's
// Sorvel-update.json names). The credentials of the data source go through the keyring and the installed broker.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { connectFixture, fixtureClient, press, sorvelBackends, typeSql } from "./console.mjs";
import { dismissGettingStarted, located, locatedWhen, newHome, screenshot, serviceEnvironment, startSorvel, textIs, waitFor } from "./harness.mjs";
import { helpItem, installBuild, publishRelease, releaseArchive, releaseKey, startUpdateServer, writeUpdateSettings } from "./updateServer.mjs";

const WAIT = 30000;
const SERVICE = "local.sorvel.postgres.sorvel.credentials.v1";
const CANCELLED = "Installation canceled. Finish open operations, commit or roll back transactions, then try Restart and Install again.";

const keyring = serviceEnvironment("secret-service");
const pg = serviceEnvironment("postgres");

// A private mount namespace needs root and a kernel that lets this container make one.
function namespaceProblem() {
  if (!keyring || !pg) return "no PostgreSQL or Secret Service fixture";
  if (process.getuid?.() !== 0) return "a private /opt needs root";
  const probe = spawnSync("unshare", ["--mount", "--propagation", "private", "true"]);
  return probe.status === 0 ? false : "no private mount namespace here";
}
const skip = namespaceProblem();

const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

function filesBelow(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    return entry.isDirectory() ? filesBelow(path) : [path];
  });
}

async function openUpdates(driver) {
  await helpItem(driver, "Check for Updates…");
  return driver.wait(located(By.css("section.update-dialog")), WAIT);
}

const dialogButton = (driver, text) => driver.findElement(By.xpath(`//section[contains(@class,'update-dialog')]//button[normalize-space()='${text}']`));
const statusLine = (driver) => driver.findElement(By.css("section.update-dialog [role=status]")).getText();

describe("installing an update into the installed program", { skip }, () => {
  let work;
  let server;
  let app;
  let wrapper;
  const home = newHome();
  const env = () => ({ DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS, SSL_CERT_FILE: join(work, "server", "ca.pem") });

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "sorvel-install-"));
    chmodSync(work, 0o755);
    const opt = join(work, "opt");
    const installed = join(opt, "sorvel");
    mkdirSync(opt, { mode: 0o755 });
    installBuild(installed);

    server = await startUpdateServer(join(work, "server"));
    const key = releaseKey(work);
    writeUpdateSettings(installed, { endpoint: server.url("manifest.json"), publicKey: key.publicKey });

    // Release 1.0.1: the installed tree with its identity naming the new version and a manifest of every file.
    const stage = join(work, "stage");
    const tree = join(stage, "sorvel");
    cpSync(installed, tree, { recursive: true });
    execFileSync("chmod", ["-R", "go-w", stage]);
    const identityFile = join(tree, "share", "sorvel", "Sorvel-build.json");
    writeFileSync(identityFile, JSON.stringify({ ...JSON.parse(readFileSync(identityFile, "utf8")), version: "1.0.1" }, null, 2) + "\n");
    const manifestFile = join(tree, "share", "sorvel", "Sorvel-files.sha256");
    const listed = filesBelow(tree).filter((path) => path !== manifestFile);
    writeFileSync(manifestFile, listed.map((path) => `${sha256(path)}  ${relative(tree, path)}\n`).join(""));
    execFileSync("tar", ["-C", stage, "--owner=0", "--group=0", "-czf", releaseArchive(server, "1.0.1"), "sorvel"]);
    publishRelease(server, key, { version: "1.0.1", notes: "Sorvel 1.0.1\n\n  - installs from the update dialog" });

    // The program runs as /opt/sorvel/bin/sorvel in a mount namespace of its own where /opt is this test's folder;
    // every exec keeps the process id, which the wrapper writes down.
    wrapper = join(work, "sorvel-in-namespace");
    writeFileSync(
      wrapper,
      `#!/bin/sh\necho $$ > '${work}/pid'\n` +
        `exec unshare --mount --propagation private /bin/sh -c 'mount --bind "$0" /opt && exec /opt/sorvel/bin/sorvel "$@"' '${opt}' "$@"\n`,
      { mode: 0o755 },
    );
  });

  after(async () => {
    await app?.stop();
    server?.child.kill();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("refuses while a transaction is open, then installs after COMMIT and restarts into the new version", async () => {
    app = await startSorvel({ home, env: env(), binary: wrapper });
    const { driver } = app;
    const client = fixtureClient();
    await client.connect();
    try {
      // The data source's password is saved through the keyring by the installed broker.
      await connectFixture(driver, client);
      const stored = execFileSync("secret-tool", ["search", "--all", "service", SERVICE], {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS },
        encoding: "utf8",
        stdio: ["ignore", "pipe", "pipe"],
      });
      assert.match(stored, /label = /, "the password is in the keyring");
      await typeSql(driver, "BEGIN;");
      await press(driver, [Key.CONTROL], Key.ENTER);
      await waitFor("an open transaction", async () => (await sorvelBackends(client)).some((b) => b.state === "idle in transaction"));

      const dialog = await openUpdates(driver);
      await driver.wait(async () => (await statusLine(driver)) === "Sorvel 1.0.1 is available.", WAIT);
      assert.match(await dialog.getText(), /Installed version 1\.0\.0/);
      assert.equal(await dialog.findElement(By.css("pre")).getText(), "Sorvel 1.0.1\n\n  - installs from the update dialog");
      await (await dialogButton(driver, "Download Update")).click();
      await driver.wait(async () => (await statusLine(driver)) === "Sorvel 1.0.1 is ready to install.", 120000);
      await screenshot(app, "update-install-ready");

      await driver.executeScript('window.__SORVEL_SHELL__.listen("workspace-quit-cancelled", () => { window.__updateCancelled = true; })');
      await (await dialogButton(driver, "Restart and Install")).click();
      await driver.wait(locatedWhen(By.css("section.update-dialog [role=alert]"), textIs(CANCELLED)), WAIT);
      assert.equal(await statusLine(driver), "Sorvel 1.0.1 is ready to install.");
      const status = (await app.call("update_status")).value;
      assert.equal(status.phase, "ready");
      assert.equal(status.error, CANCELLED);
      assert.equal(JSON.parse(readFileSync(join(work, "opt", "sorvel", "share", "sorvel", "Sorvel-build.json"), "utf8")).version, "1.0.0");
      // The status line keeps the window's own reason, not the generic sentence of the cancellation that followed it.
      await waitFor("the cancellation", () => driver.executeScript("return window.__updateCancelled === true"));
      assert.equal(
        await driver.executeScript('return document.querySelector(".status-error")?.textContent'),
        "Commit, roll back, or revert pending changes and finish open operations before installing an update.",
      );
      await screenshot(app, "update-install-refused");

      // After COMMIT the same button installs: the folder is swapped and the process starts the new program.
      await (await dialogButton(driver, "Close")).click();
      await typeSql(driver, "COMMIT;");
      await press(driver, [Key.CONTROL], Key.ENTER);
      await waitFor("the commit", async () => (await sorvelBackends(client)).every((b) => b.state !== "idle in transaction"));
      await openUpdates(driver);
      await driver.wait(async () => (await statusLine(driver)) === "Sorvel 1.0.1 is ready to install.", WAIT);
      const pid = Number(readFileSync(join(work, "pid"), "utf8"));
      const before = statSync(`/proc/${pid}/exe`).ino;
      await (await dialogButton(driver, "Restart and Install")).click();
      const newProgram = join(work, "opt", "sorvel", "bin", "sorvel");
      await waitFor(
        "the swapped folder",
        () => JSON.parse(readFileSync(join(work, "opt", "sorvel", "share", "sorvel", "Sorvel-build.json"), "utf8")).version === "1.0.1",
        60000,
      );
      await waitFor("the old folder and the staging folder to go", () => readdirSync(join(work, "opt")).join() === "sorvel", 60000);
      await waitFor("the restart into the new program", () => existsSync(`/proc/${pid}`) && statSync(`/proc/${pid}/exe`).ino === statSync(newProgram).ino, 60000);
      assert.notEqual(statSync(newProgram).ino, before);
    } finally {
      await client.end();
    }
    await app.stop();
    app = undefined;

    // The installed program now reports 1.0.1, finds nothing newer, and loads the saved password through the keyring.
    app = await startSorvel({ home, env: env(), binary: wrapper });
    const again = app.driver;
    await dismissGettingStarted(again);
    const shown = await openUpdates(again);
    await again.wait(async () => (await statusLine(again)) === "Sorvel is up to date.", WAIT);
    assert.match(await shown.getText(), /Installed version 1\.0\.1/);
    await screenshot(app, "update-installed-new-version");
    const workspace = (await app.call("load_workspace")).value;
    const profile = workspace.projects.flatMap((project) => project.profiles).find((each) => each.config.name === "Fixture");
    const loaded = await app.call("load_credentials", { profileId: profile.id, config: profile.config });
    assert.equal(loaded.value?.password, pg.SORVEL_TEST_PG_PASSWORD, JSON.stringify(loaded));
  });
});
