// Saving a data source's password while the login keyring is locked, as on an
// auto-login desktop: a Secret Service of its own (gnome-keyring on its own
// bus) whose login collection the test locks through the service's D-Bus
// interface. The keyring's own prompt (gcr-prompter, which gnome-keyring starts
// on the bus) shows on the test display, and answer_keyring_prompt answers it
// there as a person would: with the keyring's password, or by dismissing it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { connectFixture, fixtureClient, openDataSources, setField } from "./console.mjs";
import { artifactsDir, display, screenshot, serviceEnvironment, startSorvel, waitFor } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const SERVICE = "local.sorvel.postgres.sorvel.credentials.v1";
const DISMISSED =
  "System keyring access failed (status -128). Unlock your login keyring and allow Sorvel Credentials access, then retry.";
const pg = serviceEnvironment("postgres");
const skip = !pg || !display() ? "no PostgreSQL fixture or test display" : false;


describe("a locked login keyring", { skip }, () => {
  let state;
  let bus;
  let app;
  const onBus = (program, args) =>
    execFileSync(program, args, { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const lock = () =>
    onBus("dbus-send", [
      "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login",
    ]);
  const locked = () =>
    onBus("dbus-send", [
      "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets/collection/login",
      "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Collection", "string:Locked",
    ]).includes("boolean true");

  // The person at the screen: answers the next unlock prompt; resolves when they did.
  function person(answer, shot) {
    const child = spawn(
      join(root, "tests", "secret_sources", "answer_keyring_prompt"),
      [display(), answer === "dismiss" ? "--dismiss" : join(state, "password"), join(artifactsDir, `${shot}.png`)],
      { stdio: ["ignore", "pipe", "pipe"] },
    );
    let said = "";
    child.stderr.on("data", (chunk) => (said += chunk));
    return new Promise((done, fail) => child.on("exit", (code) => (code === 0 ? done() : fail(new Error(`no prompt answered: ${said}`)))));
  }

  // Sorvel's items as the keyring lists them, the keyring unlocked for the look (the prompt answered again).
  async function storedItems() {
    lock();
    const answered = person("unlock", "keyring-unlock-prompt-check");
    const listed = onBus("sh", ["-c", 'exec secret-tool search --all --unlock service "$0" 2>&1', SERVICE]);
    await answered;
    return listed.split("\n").filter((line) => line.startsWith("attribute.account = "));
  }

  before(async () => {
    state = mkdtempSync(join(tmpdir(), "sorvel-locked-keyring-"));
    execFileSync(join(root, "scripts", "test-services", "secret-service"), ["start", state, display()], { stdio: "ignore" });
    bus = serviceEnvironmentAt(state).DBUS_SESSION_BUS_ADDRESS;
    app = await startSorvel({ env: { DBUS_SESSION_BUS_ADDRESS: bus } });
  });
  after(async () => {
    await app?.stop();
    if (state) {
      execFileSync(join(root, "scripts", "test-services", "secret-service"), ["stop", state], { stdio: "ignore" });
      rmSync(state, { recursive: true, force: true });
    }
  });

  it("saves a data source's password after the keyring's own prompt unlocks it", async () => {
    lock();
    assert.equal(locked(), true);
    const answered = person("unlock", "keyring-unlock-prompt");
    const client = fixtureClient();
    await client.connect();
    try {
      await connectFixture(app.driver, client);
    } finally {
      await client.end();
    }
    await answered;
    assert.equal(locked(), false, "the prompt unlocked the login keyring");
    await screenshot(app, "keyring-unlocked-password-saved");
    const items = await storedItems();
    assert.equal(items.length, 1, items.join("\n"));
  });

  it("stores nothing and says so when the prompt is dismissed", async () => {
    lock();
    const { driver } = app;
    await openDataSources(driver);
    await driver.findElement(By.css('section.connection-manager button[aria-label="Add data source"]')).click();
    await setField(driver, "Connection name", "Second");
    await setField(driver, "Host", pg.SORVEL_TEST_PG_HOST);
    await setField(driver, "Port", pg.SORVEL_TEST_PG_PORT);
    await setField(driver, "Database", pg.SORVEL_TEST_PG_DATABASE);
    await setField(driver, "User", pg.SORVEL_TEST_PG_USER);
    await setField(driver, "Password", "typed but never stored");
    const dismissed = person("dismiss", "keyring-unlock-prompt-dismissed");
    await driver.findElement(By.xpath("//button[normalize-space()='Apply']")).click();
    await dismissed;
    await waitFor("the keyring's sentence", () => driver.executeScript("return document.body.innerText.includes(arguments[0])", DISMISSED));
    await screenshot(app, "keyring-prompt-dismissed");
    assert.equal(locked(), true, "nothing unlocked the keyring");
    const items = await storedItems();
    assert.equal(items.length, 1, `only the first data source's item: ${items.join("\n")}`);
  });
});

// The variables the secret-service script wrote for the keyring in `folder`.
function serviceEnvironmentAt(folder) {
  const text = readFileSync(join(folder, "secret-service.env"), "utf8");
  return Object.fromEntries(text.split("\n").filter((line) => line.includes("=")).map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]));
}
