// The update and support diagnostics dialogs of the real application: a build
// without an update server offers no in-app updates and asks no server, one
// whose install names a server and its key checks it, the shipped model
// catalogue reaches the windows, and the diagnostics report lists its models.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { dialogWindow, windowsTitled, xdotool } from "./desktop.mjs";
import { countElements, dismissGettingStarted, located, locatedWhen, newHome, screenshot, startSorvel, textIs, waitFor } from "./harness.mjs";
import {
  helpItem,
  installBuild,
  publishRelease,
  releaseArchive,
  releaseKey,
  requestsTo,
  startUpdateServer,
  writeUpdateSettings,
} from "./updateServer.mjs";

const WAIT = 15000;
const DISABLED = "In-app updates are offered by Sorvel's release builds.";
// The shipped catalogue (src/local_model/offered_catalog.cpp): the publishers' SHA-256 at the pinned revisions.
const SHIPPED_MODELS = [
  { id: "qwen-coder-compact", bytes: 1117320768, sha256: "cc324af070c2ecbfd324a30884d2f951a7ff756aba85cb811a6ec436933bb046" },
  { id: "qwen-coder-7b", bytes: 4683073536, sha256: "509287f78cb4d4cf6b3843734733b914b2c158e43e22a7f4bf5e963800894d3c" },
  { id: "qwen3-coder-30b", bytes: 17988419552, sha256: "f6050b4da22869aa3fb9d94bb3314e9fc5a027d4741c1f97761c387d6b2b2335" },
];


// Types `path` into the GTK save dialog titled `title` and accepts it; Return is pressed again while the
// dialog stays, since the name field's completion may take the first one.
async function answerSaveDialog(app, title, path) {
  const open = () => windowsTitled(app.pid(), title).length > 0;
  await dialogWindow(app.pid(), title);
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("type", "--delay", "20", path);
  for (let attempt = 0; attempt < 5 && open(); attempt += 1) {
    xdotool("key", "Return");
    await waitFor(`the "${title}" dialog to close`, () => !open(), 3000).catch(() => undefined);
  }
  assert.deepEqual(windowsTitled(app.pid(), title), [], `the "${title}" dialog stays open`);
}

describe("the update and support diagnostics dialogs", () => {
  let app;
  before(async () => {
    app = await startSorvel({ home: newHome() });
    await app.driver.wait(located(By.css('.workbench[data-first-run="checked"]')), WAIT);
    await dismissGettingStarted(app.driver);
  });
  after(async () => {
    await app?.stop();
  });

  it("says that this build, which names no update server, offers no in-app updates", async () => {
    const { driver } = app;
    const status = await app.call("update_status");
    assert.equal(status.value.enabled, false);
    await helpItem(driver, "Check for Updates…");
    const dialog = await driver.wait(located(By.css("section.update-dialog")), WAIT);
    assert.equal(await dialog.findElement(By.css("h2")).getText(), "Sorvel Updates");
    assert.match(await dialog.getText(), /Installed version 1\.0\.0/);
    await waitFor("the disabled text", async () => (await dialog.findElement(By.css("[role=status]")).getText()) === DISABLED);
    // No update action, no automatic-check switch, no failure: nothing was checked.
    const buttons = await Promise.all((await dialog.findElements(By.css("footer button"))).map((button) => button.getText()));
    assert.deepEqual(buttons, ["Close"]);
    assert.equal((await dialog.findElements(By.css("input[type=checkbox]"))).length, 0);
    assert.equal((await dialog.findElements(By.css("[role=alert]"))).length, 0);
    assert.equal((await app.call("update_status")).value.phase, "idle");
    assert.doesNotMatch(app.log(), /Sorvel update check failed/);
    await screenshot(app, "updates-disabled");
    await driver.findElement(By.xpath("//section[contains(@class,'update-dialog')]//footer//button[text()='Close']")).click();
    await driver.wait(async () => (await countElements(driver, By.css("section.update-dialog"))) === 0, WAIT);
  });

  it("offers the shipped catalogue's three models with their digests", async () => {
    const status = await app.call("assistant_status");
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.deepEqual(
      status.value.models.map(({ id, bytes, sha256 }) => ({ id, bytes, sha256 })),
      SHIPPED_MODELS,
    );
  });

  it("previews the diagnostics report without paths, SQL or secrets, listing the models", async () => {
    const { driver } = app;
    await helpItem(driver, "Support Diagnostics…");
    const reported = async (element) => /Sorvel\s*1\.0\.0 · /.test(await element.getText());
    const dialog = await driver.wait(locatedWhen(By.css("section.support-diagnostics"), reported), WAIT, "the report arrives");
    const text = await dialog.getText();
    assert.match(text, /System\s*linux .* · x86_64/);
    assert.match(text, /0 model\(s\) ready/);
    const report = await app.call("support_diagnostics");
    assert.equal(report.ok, true);
    // (WebDriver hands objects back without their member order; the order is the native tests' concern.)
    assert.deepEqual(Object.keys(report.value).sort(), [
      "format", "version", "appVersion", "revision", "sourceHash", "modifiedBuild", "buildMode", "credentialStorage",
      "operatingSystem", "operatingSystemVersion", "architecture", "memoryGb", "localAiAvailable", "localAiBusy", "models",
    ].sort());
    assert.match(report.value.revision, /^[0-9a-f]{40}$/, "the build identity of the build tree");
    assert.equal(report.value.localAiAvailable, true);
    assert.equal(report.value.architecture, "x86_64");
    const assistant = (await app.call("assistant_status")).value;
    assert.equal(report.value.memoryGb, assistant.memoryGB, "the memory figure the assistant reports");
    assert.deepEqual(
      report.value.models,
      SHIPPED_MODELS.map(({ id, bytes }) => ({ id, ready: false, present: false, downloadedBytes: 0, totalBytes: bytes })),
    );
    assert.ok(!JSON.stringify(report.value).includes("/"), "no path in the report");
    await driver.findElement(By.css("section.support-diagnostics summary")).click();
    await screenshot(app, "support-diagnostics");

    // Saved through the GTK save dialog: the file lists the same models.
    const destination = join(app.home, "Sorvel-diagnostics.json");
    await dialog.findElement(By.xpath(".//button[text()='Save report…']")).click();
    await answerSaveDialog(app, "Save Sorvel diagnostic report", destination);
    await waitFor("the saved line", async () =>
      /Diagnostic report saved\./.test(await driver.findElement(By.css("section.support-diagnostics")).getText()),
    );
    const saved = readFileSync(destination, "utf8");
    assert.ok(saved.endsWith("}\n"));
    assert.deepEqual(JSON.parse(saved).models, report.value.models);
    await screenshot(app, "support-diagnostics-saved");
    await driver.findElement(By.css('button[aria-label="Close diagnostics"]')).click();
    await driver.wait(async () => (await countElements(driver, By.css("section.support-diagnostics"))) === 0, WAIT);
  });
});

// An install whose Sorvel-update.json names a loopback update server: without
// the key that signs releases it offers no updates and sends nothing; with it,
// the window's automatic check reaches the server.
describe("an install that names an update server", () => {
  let work;
  let server;
  let installed;
  before(async () => {
    work = mkdtempSync(join(tmpdir(), "sorvel-update-settings-"));
    installed = join(work, "sorvel");
    installBuild(installed);
    server = await startUpdateServer(join(work, "server"));
  });
  after(() => {
    server?.child.kill();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  async function startWith(settings) {
    writeUpdateSettings(installed, settings);
    const app = await startSorvel({
      home: newHome(),
      binary: join(installed, "bin", "sorvel"),
      env: { SSL_CERT_FILE: join(server.folder, "ca.pem") },
    });
    await dismissGettingStarted(app.driver);
    return app;
  }

  it("asks nothing of the server without the release key, and checks with it", async () => {
    const endpoint = server.url("manifest.json");
    let app = await startWith({ endpoint, publicKey: "" });
    try {
      await helpItem(app.driver, "Check for Updates…");
      const line = await app.driver.wait(located(By.css("section.update-dialog [role=status]")), WAIT);
      await waitFor("the disabled text", async () => (await line.getText()) === DISABLED);
      assert.equal((await app.call("check_updates", { automatic: false })).value.enabled, false);
    } finally {
      await app.stop();
    }
    assert.deepEqual(requestsTo(server), [], "a build without the key sends no request");

    app = await startWith({ endpoint, publicKey: releaseKey(work).publicKey });
    try {
      await waitFor("the window's automatic check", () => requestsTo(server).includes("/manifest.json"));
      await helpItem(app.driver, "Check for Updates…");
      const dialog = await app.driver.wait(located(By.css("section.update-dialog")), WAIT);
      // The server has no manifest: the check fails with its sentence and can be tried again.
      const alert = await app.driver.wait(located(By.css("section.update-dialog [role=alert]")), WAIT);
      await waitFor("the check's failure", async () => (await alert.getText()) === "Could not check for updates. Try again later.");
      await dialog.findElement(By.xpath(".//button[text()='Check for Updates']"));
      await screenshot(app, "updates-check-failed");
    } finally {
      await app.stop();
    }
  });

  it("shows Update in the title bar when the automatic check finds a newer release, and opens the update dialog", async () => {
    const key = releaseKey(work);
    // Release 1.0.1 as the server announces it; nothing is downloaded here.
    writeFileSync(releaseArchive(server, "1.0.1"), "release 1.0.1");
    publishRelease(server, key, { version: "1.0.1", notes: "Sorvel 1.0.1" });
    const app = await startWith({ endpoint: server.url("manifest.json"), publicKey: key.publicKey });
    try {
      const { driver } = app;
      const button = await driver.wait(locatedWhen(By.css('header.titlebar button[aria-label="Sorvel update"]'), textIs("Update")), WAIT);
      await screenshot(app, "updates-title-bar-button");
      await button.click();
      const line = await driver.wait(located(By.css("section.update-dialog [role=status]")), WAIT);
      await waitFor("the available release", async () => (await line.getText()) === "Sorvel 1.0.1 is available.");
      await driver.findElement(By.xpath("//section[contains(@class,'update-dialog')]//button[normalize-space()='Download Update']"));
      await screenshot(app, "updates-dialog-from-title-bar");
    } finally {
      await app.stop();
    }
  });
});
