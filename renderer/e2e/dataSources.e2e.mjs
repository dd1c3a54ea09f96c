// Data sources in the real application against the PostgreSQL and Secret
// Service fixtures: the Data Sources dialog, quick connect, the environment
// and 1Password credential sources, the status bar and the session badge.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { buildDir, countElements, dismissGettingStarted, gone, located, newHome, pageRead, screenshot, serviceEnvironment, startSorvel, waitFor } from "./harness.mjs";
import { setFieldValue } from "./console.mjs";

const WAIT = 20000;
const here = dirname(fileURLToPath(import.meta.url));
const pg = serviceEnvironment("postgres");
const keyring = serviceEnvironment("secret-service");
const sshd = serviceEnvironment("sshd");
const dataFolder = (home) => join(home, ".local", "share", "local.sorvel.postgres");
const SERVICE = "local.sorvel.postgres.sorvel.credentials.v1";

const dialogPath = "//section[contains(@class,'connection-manager')]";
const inDialog = (css) => By.css(`section.connection-manager ${css}`);
const dialogButton = (text) => By.xpath(`${dialogPath}//button[normalize-space()='${text}']`);



// The first-run guide greets a new home, possibly after the check (its module loads lazily); it is not what these
// tests are about.
const workbenchReady = (driver) => dismissGettingStarted(driver);

async function openDataSources(driver) {
  // A case that failed may have left the dialog open.
  if ((await countElements(driver, By.css("section.connection-manager"))) > 0) await closeDataSources(driver);
  await driver.findElement(By.css('button[aria-label="Choose data source"]')).click();
  const manage = await driver.wait(located(By.xpath("//div[@role='menu']//button[normalize-space()='Data Sources…']")), WAIT);
  await manage.click();
  await driver.wait(located(By.css("section.connection-manager")), WAIT);
}

async function closeDataSources(driver) {
  await driver.findElement(By.css('button[aria-label="Close connection dialog"]')).click();
  if ((await countElements(driver, dialogButton("Discard"))) > 0) await driver.findElement(dialogButton("Discard")).click();
  await gone(driver, By.css("section.connection-manager"));
}

// A new source on the General tab, the unsaved-changes prompt answered with Discard.
async function addSource(driver) {
  await driver.findElement(By.css('section.connection-manager button[aria-label="Add data source"]')).click();
  if ((await countElements(driver, dialogButton("Discard"))) > 0) await driver.findElement(dialogButton("Discard")).click();
  await driver.wait(async () => (await pageRead(() => field(driver, "Host").getAttribute("value"))) === "localhost", WAIT);
}

function field(driver, label) {
  return driver.findElement(inDialog(`[aria-label="${label}"]`));
}

async function type(driver, label, value) {
  const element = await field(driver, label);
  await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (value !== "") await element.sendKeys(value);
}

async function choose(driver, label, optionText) {
  const select = await field(driver, label);
  await select.findElement(By.xpath(`.//option[normalize-space()='${optionText}']`)).click();
}

async function fillTarget(driver, { name, password, port = pg.SORVEL_TEST_PG_PORT }) {
  await type(driver, "Connection name", name);
  await type(driver, "Host", pg.SORVEL_TEST_PG_HOST);
  await type(driver, "Port", String(port));
  await type(driver, "Database", pg.SORVEL_TEST_PG_DATABASE);
  await type(driver, "User", pg.SORVEL_TEST_PG_USER);
  if (password !== undefined) await type(driver, "Password", password);
}

// The line's text, "" while it is not there or the page draws it anew.
const lineText = (driver, css) =>
  pageRead(async () => {
    const [found] = await driver.findElements(inDialog(css));
    return found ? found.getText() : "";
  }, "");

async function waitForLine(driver, css, check) {
  let last = "";
  await driver
    .wait(async () => {
      last = await lineText(driver, css);
      return check(last);
    }, WAIT)
    .catch(() => assert.fail(`${css} never matched; it read: ${last}`));
  return last;
}

const notice = (driver, check) => waitForLine(driver, ".form-notice", check);
const errorLine = (driver, check) => waitForLine(driver, ".form-error", check);

async function connectedTo(driver, name) {
  await gone(driver, By.css("section.connection-manager"));
  const status = await driver.wait(located(By.css(".statusbar .connection-status.connected")), WAIT);
  assert.equal(await status.getText(), `Connected to ${pg.SORVEL_TEST_PG_DATABASE}`);
  const badge = await driver.wait(located(By.css(".session-badge.online .session-badge-name")), WAIT);
  assert.equal(await badge.getAttribute("textContent"), name);
}

// Every file of the data folder except the web view's own storage.
function storeFiles(home) {
  const files = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder)) {
      const path = join(folder, entry);
      if (statSync(path).isDirectory()) {
        if (entry !== "webview") walk(path);
      } else if (statSync(path).isFile()) files.push(path); // not the running application's mcp.sock
    }
  };
  walk(dataFolder(home));
  return files;
}

function assertNoSecretOnDisk(home, secret) {
  const files = storeFiles(home);
  assert.ok(files.some((path) => path.endsWith("projects.json")), "projects.json was written");
  for (const path of files) assert.ok(!readFileSync(path, "utf8").includes(secret), `${path} holds the password`);
}

function keyringItems() {
  return execFileSync("secret-tool", ["search", "--all", "--unlock", "service", SERVICE], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
}

// The fixture suites' data folder, shared so that a later instance finds the saved sources.
const fixtureHome = newHome();

// Every instance runs on a session bus of its own with nothing activatable on it: without the fixture's bus, no
// Secret Service answers, as on a desktop without a keyring daemon.
describe("a saved data source's password with no Secret Service running", { skip: !pg }, () => {
  let app;
  after(async () => {
    await app?.stop();
  });

  it("says that no keyring service runs and how to get one, not a status number and advice to unlock", async () => {
    const home = newHome();
    const config = {
      name: "Shop", host: pg.SORVEL_TEST_PG_HOST, port: Number(pg.SORVEL_TEST_PG_PORT), database: pg.SORVEL_TEST_PG_DATABASE,
      user: pg.SORVEL_TEST_PG_USER, password: "", tls: "disable",
    };
    const tab = { id: "default-query", name: "Query 1", sql: "SELECT 1;", savedSql: "SELECT 1;", path: null, dataSourceId: "shop" };
    const project = {
      id: "shop-project", name: "Default", profiles: [{ id: "shop", config, warnings: [], requiresPassword: true }],
      tabs: [tab], activeTabId: tab.id, history: [],
    };
    mkdirSync(dataFolder(home), { recursive: true, mode: 0o700 });
    writeFileSync(join(dataFolder(home), "projects.json"), JSON.stringify({ version: 1, activeProjectId: project.id, projects: [project] }), { mode: 0o600 });
    app = await startSorvel({ home });
    const { driver } = app;
    await workbenchReady(driver);
    // Running the console asks the keyring for the source's password.
    await driver.wait(located(By.xpath("//div[@role='toolbar'][@aria-label='Editor toolbar']//button[starts-with(normalize-space(), 'Run statement')]")), WAIT).click();
    const sentence = "No system keyring is running (no Secret Service on this session's bus). Start one, such as gnome-keyring, then retry.";
    await driver.wait(async () => (await driver.executeScript('return document.querySelector(".status-error")?.textContent ?? ""')) === sentence, WAIT);
    const status = await driver.executeScript('return document.querySelector(".statusbar").textContent');
    assert.ok(!/status -?\d+|Unlock your login keyring/.test(status), status);
    await screenshot(app, "data-sources-no-secret-service");
  });
});

describe("the Data Sources dialog against the PostgreSQL fixture", { skip: !pg || !keyring }, () => {
  const home = fixtureHome;
  let app;
  before(async () => {
    app = await startSorvel({
      home,
      env: {
        DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS,
        SORVEL_E2E_PASSWORD: pg.SORVEL_TEST_PG_PASSWORD,
        SORVEL_E2E_EMPTY: "",
      },
    });
    await workbenchReady(app.driver);
  });
  after(async () => app?.stop());

  it("adds, tests, applies and connects a source; the password is in the keyring only", async () => {
    const { driver } = app;
    await openDataSources(driver);
    await fillTarget(driver, { name: "Fixture", password: pg.SORVEL_TEST_PG_PASSWORD });
    await driver.findElement(dialogButton("Test Connection")).click();
    const success = await notice(driver, (text) => text.startsWith("Connection successful."));
    assert.match(success, new RegExp(`^Connection successful\\. PostgreSQL 15\\..* · ${pg.SORVEL_TEST_PG_DATABASE} · ${pg.SORVEL_TEST_PG_USER}$`));
    await driver.findElement(dialogButton("Apply")).click();
    await notice(driver, (text) => text.startsWith("Data source saved."));
    await screenshot(app, "data-sources-saved");
    await driver.findElement(dialogButton("Connect")).click();
    await connectedTo(driver, "Fixture");
    await screenshot(app, "data-sources-connected");
    assertNoSecretOnDisk(home, pg.SORVEL_TEST_PG_PASSWORD);
    assert.ok(keyringItems().includes(pg.SORVEL_TEST_PG_PASSWORD), "the keyring holds the password");
  });

  it("explains a wrong password and refuses port 0 before sending anything", async () => {
    const { driver } = app;
    await openDataSources(driver);
    await addSource(driver);
    await fillTarget(driver, { name: "Wrong", password: "not-the-password" });
    await driver.findElement(dialogButton("Test Connection")).click();
    const wrong = await errorLine(driver, (text) => text.includes("SQLSTATE 28P01"));
    assert.ok(wrong.includes("A database password was supplied for this attempt."), wrong);
    await type(driver, "Port", "0");
    await driver.findElement(dialogButton("Test Connection")).click();
    await errorLine(driver, (text) => text === "Enter a database port from 1 to 65535.");
    await closeDataSources(driver);
  });

  it("fills the form from a pasted URL and says what to fix", async () => {
    const { driver } = app;
    await openDataSources(driver);
    await addSource(driver);
    // As a paste does: the whole text arrives at once.
    const paste = async (url) => {
      await setFieldValue(driver, await driver.findElement(By.css('section.connection-manager [aria-label="Connection URL"]')), url);
      await driver.wait(async () => (await pageRead(() => field(driver, "Connection URL").getAttribute("value"))) === url, WAIT);
      await driver.findElement(dialogButton("Use URL")).click();
    };
    await paste(`postgresql://u@127.0.0.1:${pg.SORVEL_TEST_PG_PORT}/db?sslmode=require`);
    await driver.wait(async () => (await pageRead(() => field(driver, "Host").getAttribute("value"))) === "127.0.0.1", WAIT);
    assert.equal(await field(driver, "Port").getAttribute("value"), String(pg.SORVEL_TEST_PG_PORT));
    assert.equal(await field(driver, "Database").getAttribute("value"), "db");
    assert.equal(await field(driver, "User").getAttribute("value"), "u");
    assert.equal(await field(driver, "TLS").getAttribute("value"), "require");

    await addSource(driver);
    await paste("postgresql://u@127.0.0.1/db?sslmode=allow");
    const refusal = await driver.wait(located(inDialog(".quick-connect .field-error")), WAIT);
    assert.equal(await refusal.getText(), "Use sslmode disable, prefer, require, verify-ca, or verify-full.");

    await paste("postgresql://u@[::1]:5432/db");
    await driver.wait(async () => (await pageRead(() => field(driver, "Host").getAttribute("value"))) === "::1", WAIT);

    await addSource(driver);
    await paste(`postgresql://postgres:[YOUR-PASSWORD]@127.0.0.1:${pg.SORVEL_TEST_PG_PORT}/db`);
    await notice(driver, (text) => text === "Connection details filled. Enter the database password below, or choose 1Password.");
    await driver.wait(async () => (await pageRead(() => driver.switchTo().activeElement().getAttribute("aria-label"))) === "Password", WAIT);
    assert.equal(await field(driver, "Password").getAttribute("value"), "");
    await screenshot(app, "data-sources-quick-connect");
    await closeDataSources(driver);
  });

  it("reads the password from an environment variable of Sorvel's own environment", async () => {
    const { driver } = app;
    await openDataSources(driver);
    await addSource(driver);
    await fillTarget(driver, { name: "From environment" });
    await choose(driver, "Password source", "Environment variable");
    await type(driver, "Password environment variable", "A".repeat(257));
    await driver.findElement(dialogButton("Apply")).click();
    await errorLine(driver, (text) => text === "Enter an environment variable name such as SORVEL_DB_PASSWORD.");

    await type(driver, "Password environment variable", "SORVEL_E2E_EMPTY");
    await driver.findElement(dialogButton("Test Connection")).click();
    await errorLine(driver, (text) => text === "The credential source returned an empty, invalid or oversized password. CREDENTIAL_PROVIDER");

    await type(driver, "Password environment variable", "SORVEL_E2E_PASSWORD");
    await driver.findElement(dialogButton("Connect")).click();
    await connectedTo(driver, "From environment");
    assertNoSecretOnDisk(home, pg.SORVEL_TEST_PG_PASSWORD);
    assert.ok(readFileSync(join(dataFolder(home), "projects.json"), "utf8").includes('"variable": "SORVEL_E2E_PASSWORD"'));
  });

  it("imports pasted DataGrip XML on the Import DataGrip tab; the sources join the list", async () => {
    const { driver } = app;
    await openDataSources(driver);
    await driver.findElement(By.xpath(`${dialogPath}//button[@role='tab' and normalize-space()='Import DataGrip']`)).click();
    const xml =
      '<dataSources><data-source name="Warehouse (DataGrip)" uuid="e2e-dg-1">' +
      "<jdbc-url>jdbc:postgresql://db1.example:5433,db2.example:5434/warehouse?sslmode=require</jdbc-url>" +
      "<user-name>analyst</user-name></data-source>" +
      '<data-source name="Shop"><jdbc-url>jdbc:mysql://shop/db</jdbc-url></data-source></dataSources>';
    await field(driver, "Paste DataGrip XML").sendKeys(xml);
    await driver.findElement(dialogButton("Preview copied XML")).click();
    const preview = await driver.wait(located(inDialog('section[aria-label="Choose data sources to import"]')), WAIT);
    const text = await preview.getText();
    assert.match(text, /Warehouse \(DataGrip\)/);
    assert.match(text, /analyst@db1\.example:5433\/warehouse/);
    assert.match(text, /Review 1 setting before connecting/);
    assert.match(text, /Non-PostgreSQL data sources were skipped\./);
    await screenshot(app, "datagrip-pasted-preview");
    await driver.findElement(dialogButton("Import selected (1)")).click();
    const listed = By.xpath(`${dialogPath}//button[contains(@class,'source-list-item')][.//*[contains(normalize-space(),'Warehouse (DataGrip)')]]`);
    await driver.wait(located(listed), WAIT);
    // Copying saved passwords ends the import; it explains why nothing was copied for pasted text.
    const reports = await driver.wait(located(inDialog('section[aria-label="Saved password import results"]')), WAIT);
    assert.match(await reports.getText(), /No saved passwords were copied\./);
    await driver.wait(located(inDialog('[aria-label="Host"]')), WAIT);
    await driver.wait(async () => (await pageRead(() => field(driver, "Host").getAttribute("value"))) === "db1.example", WAIT);
    assert.equal(await field(driver, "Port").getAttribute("value"), "5433");
    await screenshot(app, "datagrip-pasted-imported");
    await closeDataSources(driver);
  });

  it("lists the active console's statements in the Structure tool window", async () => {
    const { driver } = app;
    await driver.findElement(By.css('button[aria-label="Choose right pane"]')).click();
    const entry = await driver.wait(located(By.xpath("//div[@role='menu' and @aria-label='Choose right pane']//*[normalize-space()='Structure']")), WAIT);
    await entry.click();
    const pane = await driver.wait(located(By.css('aside[aria-label="Structure tool window"]')), WAIT);
    assert.equal(await pane.findElement(By.css(".tool-window-subject")).getText(), "Query 1.sql");
    const statements = await pane.findElements(By.css(".structure-outline .outline-entry"));
    assert.equal(statements.length, 1);
    const [number, label] = await statements[0].findElements(By.css("span"));
    assert.equal(await number.getText(), "1");
    assert.match(await label.getText(), /^SELECT current_database\(\), current_user;?$/);
    await screenshot(app, "data-sources-structure");
  });
});

// The keyring broker runs against the Secret Service, watched on its bus: each run is a
// connection of its own, so the distinct callers of the Secret Service count the runs.
async function watchKeyringRuns() {
  const monitor = spawn(
    "dbus-monitor",
    ["--address", keyring.DBUS_SESSION_BUS_ADDRESS, "type='method_call',interface='org.freedesktop.Secret.Service'"],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  let text = "";
  monitor.stdout.on("data", (chunk) => (text += chunk.toString()));
  // The bus takes back a connection's own name as it becomes a monitor: from that NameLost on, nothing is missed.
  await waitFor("the bus monitor watching", async () => /member=NameLost/.test(text));
  return {
    async stop() {
      monitor.kill("SIGTERM");
      await new Promise((done) => (monitor.exitCode !== null || monitor.signalCode !== null ? done() : monitor.once("exit", done)));
      return new Set([...text.matchAll(/^method call .* sender=(:\S+) /gm)].map((match) => match[1])).size;
    },
  };
}

describe("two asks for one source's secrets at once", { skip: !pg || !keyring }, () => {
  let app;
  before(async () => {
    // The Database Explorer loads the details of what it left open at start, which would read the
    // keyring before the two asks: the web view's storage goes, so the explorer starts closed.
    rmSync(join(dataFolder(fixtureHome), "webview", "localstorage"), { recursive: true, force: true });
    app = await startSorvel({ home: fixtureHome, env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS } });
    await workbenchReady(app.driver);
  });
  after(async () => app?.stop());

  it("read the keyring once", async () => {
    const { driver } = app;
    const watch = await watchKeyringRuns();
    let runs;
    try {
      await driver.findElement(By.css('button[aria-label="Choose data source"]')).click();
      await driver.wait(located(By.xpath("//div[@role='menu']//button[normalize-space()='Data Sources…']")), WAIT);
      // Both presses land before the page draws again, so both ask the credential cache at once.
      await driver.executeScript(`
        const entry = Array.from(document.querySelectorAll('[role="menu"] button')).find((b) => b.textContent.trim() === "Data Sources…");
        entry.click();
        entry.click();`);
      await driver.wait(located(By.css("section.connection-manager")), WAIT);
    } finally {
      runs = await watch.stop();
    }
    assert.equal(runs, 1);
    await closeDataSources(driver);
  });
});

// A Sorvel whose /usr/local/bin holds the stand-in op (a private namespace; see with_private_bin).
function onepasswordWrapper() {
  const folder = mkdtempSync(join(tmpdir(), "sorvel-op-"));
  const sources = resolve(here, "..", "..", "tests", "secret_sources");
  const fake = join(folder, "op");
  copyFileSync(join(sources, "fake_op"), fake);
  const sorvel = join(buildDir, "bin", "sorvel");
  const script = join(folder, "sorvel-with-op");
  writeFileSync(
    script,
    `#!/bin/sh\nexec "${join(sources, "with_private_bin")}" /bin/sh -c 'cp "${fake}" /usr/local/bin/op && chmod 755 /usr/local/bin/op && exec "${sorvel}" "$@"' sh "$@"\n`,
  );
  chmodSync(script, 0o755);
  const control = join(folder, "control");
  execFileSync("mkdir", ["-p", control]);
  return { script, control };
}

describe("1Password through the stand-in CLI", { skip: !pg || !keyring }, () => {
  const home = newHome();
  const { script, control } = onepasswordWrapper();
  const reference = "op://Private/Fixture DB/password";
  let app;
  before(async () => {
    writeFileSync(join(control, "--version.out"), "2.30.0\n");
    writeFileSync(join(control, "vault-list.out"), JSON.stringify([{ id: "vlt1", name: "Private" }]));
    writeFileSync(join(control, "item-list.out"), JSON.stringify([{ id: "itm1", title: "Fixture DB" }]));
    writeFileSync(
      join(control, "item-get.out"),
      JSON.stringify({ id: "itm1", fields: [{ id: "password", label: "password", reference, value: "never shown" }, { id: "notes", label: "notes" }] }),
    );
    writeFileSync(join(control, "read.out"), pg.SORVEL_TEST_PG_PASSWORD);
    app = await startSorvel({
      home,
      binary: script,
      env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS, SORVEL_FAKE_OP: control, OP_SESSION_e2e: "leaked-session" },
    });
    await workbenchReady(app.driver);
  });
  after(async () => app?.stop());

  it("stores the chosen op:// reference, connects with it and keeps the secret off the disk", async () => {
    const { driver } = app;
    await openDataSources(driver);
    await fillTarget(driver, { name: "Through 1Password" });
    await choose(driver, "Password source", "1Password");
    await driver.wait(async () => (await lineText(driver, ".secret-source-field .note")).includes("1Password CLI is installed."), WAIT);
    await driver.findElement(dialogButton("Choose from 1Password…")).click();
    for (const entry of ["Private", "Fixture DB", "password"]) {
      const choice = await driver.wait(located(By.xpath(`${dialogPath}//button[contains(@class,'chooser-choice') and normalize-space()='${entry}']`)), WAIT);
      await choice.click();
    }
    await driver.wait(async () => (await pageRead(() => field(driver, "Password 1Password reference").getAttribute("value"))) === reference, WAIT);
    await screenshot(app, "data-sources-onepassword");
    await driver.findElement(dialogButton("Connect")).click();
    await connectedTo(driver, "Through 1Password");
    // The page may probe the CLI again meanwhile, so the read is looked for among all calls.
    const calls = readFileSync(join(control, "calls"), "utf8").trim().split("\n");
    assert.ok(calls.includes(["read", "--no-newline", reference].join("\t")), `the stand-in's calls: ${JSON.stringify(calls)}`);
    assertNoSecretOnDisk(home, pg.SORVEL_TEST_PG_PASSWORD);
    assert.ok(readFileSync(join(dataFolder(home), "projects.json"), "utf8").includes(reference));
    assert.ok(!readFileSync(join(control, "env-all"), "utf8").includes("OP_SESSION_"), "the stand-in saw a session variable");
  });

  it("refuses 65,537 bytes of output", async () => {
    const { driver } = app;
    writeFileSync(join(control, "read.out"), "x".repeat(65537));
    await openDataSources(driver);
    await driver.findElement(dialogButton("Test Connection")).click();
    await errorLine(driver, (text) => text.startsWith("1Password returned more data than Sorvel can accept. Use a specific secret reference instead."));
    await closeDataSources(driver);
  });
});

describe("a data source through an SSH tunnel to the fixtures", { skip: !pg || !keyring || !sshd }, () => {
  let app;
  before(async () => {
    app = await startSorvel({ home: newHome(), env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS } });
    await workbenchReady(app.driver);
  });
  after(async () => app?.stop());

  it("refuses the unknown host key with its fingerprint, trusts it once verified, and connects through the tunnel", async () => {
    const { driver } = app;
    // What the server's administrator would read out: `ssh-keygen -lf` of the host key.
    const fingerprint = execFileSync("ssh-keygen", ["-lf", sshd.SORVEL_TEST_SSH_HOST_KEY], { encoding: "utf8" }).split(" ")[1];
    const logins = () => (readFileSync(sshd.SORVEL_TEST_SSH_LOG, "utf8").match(/Accepted publickey for /g) ?? []).length;
    const before = logins();

    await openDataSources(driver);
    await fillTarget(driver, { name: "Through SSH", password: pg.SORVEL_TEST_PG_PASSWORD });
    await driver.findElement(By.xpath(`${dialogPath}//button[@role='tab' and normalize-space()='SSH/SSL']`)).click();
    await driver.findElement(By.xpath(`${dialogPath}//label[span[normalize-space()='Use SSH tunnel']]/input`)).click();
    await type(driver, "SSH host", sshd.SORVEL_TEST_SSH_HOST);
    await type(driver, "SSH port", sshd.SORVEL_TEST_SSH_PORT);
    await type(driver, "SSH username", sshd.SORVEL_TEST_SSH_USER);
    await choose(driver, "SSH authentication", "Private key");
    await type(driver, "Private key file", join(sshd.SORVEL_TEST_SSH_KEYS, "id_ed25519"));

    // The new home has no known_hosts and nothing is pinned: the key is unknown.
    await driver.findElement(dialogButton("Test Connection")).click();
    const unknown = await errorLine(driver, (text) => text.startsWith("This SSH host key is unknown."));
    assert.equal(unknown, `This SSH host key is unknown. Verify its SHA256 fingerprint before trusting it. SSH_HOST_KEY_UNKNOWN ${fingerprint}`);
    const shown = await driver.wait(located(inDialog(".host-key-region code.fingerprint")), WAIT);
    assert.equal(await shown.getText(), fingerprint);
    const trust = await driver.findElement(dialogButton("Trust fingerprint and test"));
    assert.equal(await trust.isEnabled(), false);
    await screenshot(app, "data-sources-ssh-unknown-host-key");

    await driver.findElement(By.xpath(`${dialogPath}//label[span[normalize-space()='I verified this fingerprint with the server administrator.']]/input`)).click();
    await trust.click();
    await notice(driver, (text) => text.startsWith("Connection successful."));
    assert.equal(await field(driver, "Trusted host key fingerprint").getAttribute("value"), fingerprint);
    await driver.wait(() => logins() === before + 1, WAIT);

    await driver.findElement(dialogButton("Apply")).click();
    await notice(driver, (text) => text.startsWith("Data source saved."));
    await driver.findElement(dialogButton("Connect")).click();
    await connectedTo(driver, "Through SSH");
    // The console's connections went through a new SSH session.
    await driver.wait(() => logins() >= before + 2, WAIT);
    const tunnel = await driver.findElement(By.xpath("//footer[contains(@class,'statusbar')]//*[normalize-space()='SSH tunnel']"));
    assert.equal(await tunnel.getAttribute("title"), `SSH tunnel via ${sshd.SORVEL_TEST_SSH_USER}@${sshd.SORVEL_TEST_SSH_HOST}:${sshd.SORVEL_TEST_SSH_PORT}`);
    await screenshot(app, "data-sources-ssh-connected");
  });
});

// DataGrip's own files in a home whose ~/.config is linked to a dotfiles folder: the IDE's Kubernetes entries
// in a global data source, a merge-conflicted project file, and what DataGrip's Copy puts on the clipboard.
describe("DataGrip's own files and clipboard on the Import DataGrip tab", { skip: !keyring }, () => {
  const home = newHome("sorvel-e2e-datagrip-");
  const options = join(home, "dotfiles", "config", "JetBrains", "DataGrip2024.1", "options");
  const conflicted = join(home, "work", "Merged", ".idea", "dataSources.xml");
  let app;
  before(async () => {
    mkdirSync(options, { recursive: true });
    execFileSync("ln", ["-s", join(home, "dotfiles", "config"), join(home, ".config")]);
    writeFileSync(
      join(options, "dataSources.xml"),
      `<?xml version="1.0" encoding="UTF-8"?>
<application>
  <component name="dataSourceStorage">
    <data-source source="LOCAL" name="Orders (Kubernetes block)" uuid="e2e-kube">
      <driver-ref>postgresql</driver-ref>
      <synchronize>true</synchronize>
      <jdbc-driver>org.postgresql.Driver</jdbc-driver>
      <jdbc-url>jdbc:postgresql://orders.example:5432/orders</jdbc-url>
      <jdbc-additional-properties>
        <property name="com.intellij.clouds.kubernetes.db.host.port" />
        <property name="com.intellij.clouds.kubernetes.db.enabled" value="false" />
        <property name="com.intellij.clouds.kubernetes.db.container.port" />
      </jdbc-additional-properties>
      <user-name>orders</user-name>
      <working-dir>$ProjectFileDir$</working-dir>
    </data-source>
  </component>
</application>
`,
    );
    writeFileSync(
      join(options, "recentProjects.xml"),
      '<application><component name="RecentProjectsManager"><option name="additionalInfo"><map><entry key="$USER_HOME$/work/Merged"/></map></option></component></application>',
    );
    mkdirSync(dirname(conflicted), { recursive: true });
    writeFileSync(
      conflicted,
      '<project version="4">\n<<<<<<< HEAD\n  <data-source name="Merged" uuid="m1"><jdbc-url>jdbc:postgresql://a.example/m</jdbc-url></data-source>\n=======\n' +
        '  <data-source name="Merged" uuid="m1"><jdbc-url>jdbc:postgresql://b.example/m</jdbc-url></data-source>\n>>>>>>> main\n</project>\n',
    );
    // DataGrip's saved password, as the IDE keeps it in the keyring.
    execFileSync("secret-tool", ["store", "--label=DataGrip", "service", "IntelliJ Platform DB \u2014 e2e-kube", "account", "e2e-kube"], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS },
      input: "k8s-s3cret",
    });
    app = await startSorvel({ home, env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS } });
    await workbenchReady(app.driver);
  });
  after(async () => app?.stop());

  const importTab = async (driver) => {
    await openDataSources(driver);
    await driver.findElement(By.xpath(`${dialogPath}//button[@role='tab' and normalize-space()='Import DataGrip']`)).click();
  };
  const listed = (name) => By.xpath(`${dialogPath}//button[contains(@class,'source-list-item')][.//*[contains(normalize-space(),'${name}')]]`);

  it("imports both data sources of DataGrip's clipboard text", async () => {
    const { driver } = app;
    await importTab(driver);
    const source = (name, uuid, host) =>
      `<data-source source="LOCAL" name="${name}" uuid="${uuid}">\n  <driver-ref>postgresql</driver-ref>\n  <synchronize>true</synchronize>\n` +
      `  <jdbc-driver>org.postgresql.Driver</jdbc-driver>\n  <jdbc-url>jdbc:postgresql://${host}:5432/${uuid}</jdbc-url>\n` +
      `  <jdbc-additional-properties>\n    <property name="com.intellij.clouds.kubernetes.db.enabled" value="false" />\n  </jdbc-additional-properties>\n` +
      `  <working-dir>$ProjectFileDir$</working-dir>\n</data-source>`;
    const clipboard =
      "#DataSourceSettings#\n#LocalDataSource: Clip Sales\n#BEGIN#\n" + source("Clip Sales", "clip-sales", "sales.example") + "\n#END#\n" +
      "#LocalDataSource: Clip Stock\n#BEGIN#\n" + source("Clip Stock", "clip-stock", "stock.example") + "\n#END#\n";
    // Pasted in one piece, as the system's paste delivers it: one input event with the whole text.
    await setFieldValue(driver, await field(driver, "Paste DataGrip XML"), clipboard);
    await driver.findElement(dialogButton("Preview copied XML")).click();
    const preview = await driver.wait(located(inDialog('section[aria-label="Choose data sources to import"]')), WAIT);
    const text = await preview.getText();
    assert.match(text, /Clip Sales/);
    assert.match(text, /Clip Stock/);
    // Each asks only for its user (DataGrip keeps it in the local file), not about the IDE's own entries.
    assert.equal((text.match(/Review 1 setting before connecting/g) ?? []).length, 2, text);
    await screenshot(app, "datagrip-clipboard-preview");
    await driver.findElement(dialogButton("Import selected (2)")).click();
    await driver.wait(located(listed("Clip Sales")), WAIT);
    await driver.wait(located(listed("Clip Stock")), WAIT);
    // Pasted text carries no saved password; the report says which file would be needed.
    const reports = await driver.wait(located(inDialog('section[aria-label="Saved password import results"]')), WAIT);
    assert.match(await reports.getText(), /Pasted data sources carry no saved password/);
    await screenshot(app, "datagrip-clipboard-imported");
    await closeDataSources(driver);
  });

  it("finds the files through the linked folder, names the merge-conflicted one and copies the saved password", async () => {
    const { driver } = app;
    await importTab(driver);
    await driver.findElement(dialogButton("Find DataGrip configurations")).click();
    const unusable = await driver.wait(located(inDialog('section[aria-label="DataGrip files that could not be imported"]')), WAIT);
    const named = await unusable.getText();
    assert.ok(named.includes(conflicted), named);
    assert.match(named, /DataGrip XML holds unresolved merge-conflict markers at line 2\./);
    await screenshot(app, "datagrip-discovery-unusable");
    const location = await driver.wait(
      located(By.xpath(`${dialogPath}//ul[contains(@class,'datagrip-locations')]//button[.//*[contains(normalize-space(),'DataGrip2024.1')]]`)),
      WAIT,
    );
    assert.ok((await location.getText()).includes(join(home, ".config", "JetBrains")), await location.getText());
    await location.click();
    const preview = await driver.wait(located(inDialog('section[aria-label="Choose data sources to import"]')), WAIT);
    assert.match(await preview.getText(), /orders@orders\.example:5432\/orders/);
    assert.doesNotMatch(await preview.getText(), /Review \d+ setting/);
    await driver.findElement(dialogButton("Import selected (1)")).click();
    await driver.wait(located(listed("Orders (Kubernetes block)")), WAIT);
    const reports = await driver.wait(located(inDialog('section[aria-label="Saved password import results"]')), WAIT);
    assert.match(await reports.getText(), /Orders \(Kubernetes block\) Copied: database password\./);
    await screenshot(app, "datagrip-discovered-password-copied");
    await closeDataSources(driver);
  });
});
