// SQL files and project packages through the real native dialogs: the GTK
// file chooser of the running program is driven with xdotool on the test
// display, and the whole screen is captured where the page's screenshot
// cannot show a dialog.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { artifactsDir, dismissGettingStarted, display, gone, located, locatedWhen, newHome, pageRead, startSorvel, textContains } from "./harness.mjs";

const WAIT = 15000;

const x = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: display() }, encoding: "utf8" }).trim();

async function eventually(what, check, timeout = WAIT) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

function screen(name) {
  mkdirSync(artifactsDir, { recursive: true });
  execFileSync("import", ["-window", "root", join(artifactsDir, `${name}.png`)], { env: { ...process.env, DISPLAY: display() } });
}

// A project whose data sources carry passwords, credential references and local paths.
function salesProject() {
  return {
    id: "p-sales",
    name: "Sales",
    activeTabId: "t1",
    history: [{ sql: "select 1", time: "2024-01-01T00:00:00Z", duration: 1 }],
    profiles: [
      {
        id: "s1",
        warnings: [],
        requiresPassword: false,
        config: {
          name: "main", host: "db.example", port: 5432, database: "sales", user: "app", password: "hunter2",
          tls: "verifyca", sslRootCert: "/home/u/ca.pem", mcpAccess: true,
          credentialSources: { databasePassword: { provider: "onepassword", reference: "op://Vault/db/password" } },
          ssh: {
            enabled: true, host: "bastion", port: 22, user: "u", auth: "key", privateKey: "/home/u/.ssh/id_ed25519",
            password: "sshpw", passphrase: "keypass", knownHostsPath: "/home/u/.ssh/known_hosts",
            hostKeyFingerprint: "SHA256:abc", agentSocketPath: "/run/user/1000/agent.sock",
          },
        },
      },
      {
        id: "s2", warnings: [], requiresPassword: false,
        config: {
          name: "env", host: "h", port: 5432, database: "d", user: "u", password: "",
          tls: "prefer", credentialSources: { databasePassword: { provider: "environment", variable: "SALES_DB_PASSWORD" } },
        },
      },
    ],
    tabs: [{ id: "t1", name: "Query", sql: "select 'draft'", savedSql: "", path: "/home/u/q.sql", dataSourceId: "s1" }],
  };
}

// Row edits the tab kept when its connection ended.
const RECOVERED = [
  {
    id: "r1", sql: "SELECT * FROM public.orders", schema: "public", table: "orders", columns: ["id", "note"],
    originals: { 0: [1, "old"] },
    changes: [{ kind: "update", row: 0, values: [{ column: 1, value: { kind: "value", value: "new" } }] }],
  },
];

const SECRETS = "hunter2|sshpw|keypass|op://|SALES_DB_PASSWORD|id_ed25519|known_hosts|agent.sock|ca.pem|/home/u/q.sql";

describe("SQL files and packages through the native dialogs", () => {
  let app;
  let pid;
  let folder;

  // The visible X windows of Sorvel whose title is exactly `title` (--all: both conditions, not either).
  const windowsNamed = (title) => {
    try {
      return x("search", "--all", "--onlyvisible", "--pid", String(pid), "--name", `^${title}$`).split("\n").filter(Boolean);
    } catch {
      return [];
    }
  };
  const visibleWindows = () => x("search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean);

  // Starts a command that opens a dialog; its answer is collected later.
  async function start(command, args) {
    await app.driver.executeScript(
      "window.__pending = window.__sorvelTest.callCommand(arguments[0], arguments[1]);",
      command,
      args,
    );
  }
  async function answer(name = "sql-files-no-answer") {
    const result = await app.driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1];" +
        "window.__pending.then(done); setTimeout(() => done({ stillOpen: true }), 20000);",
    );
    if (result?.stillOpen) {
      screen(name);
      throw new Error(`the command did not answer; the screen is in ${name}.png`);
    }
    return result;
  }
  async function dialog(title) {
    const [id] = await eventually(`the "${title}" dialog`, () => windowsNamed(title).length && windowsNamed(title));
    x("windowfocus", "--sync", id);
    // A chooser that has just mapped may still drop the first keys.
    await new Promise((done) => setTimeout(done, 500));
    return id;
  }
  // Dismisses a chooser with Escape, again while it stays: the first Escape may only
  // close the name field's completion.
  async function dismiss(title) {
    for (let attempt = 0; attempt < 5 && windowsNamed(title).length > 0; attempt += 1) {
      x("windowfocus", "--sync", windowsNamed(title)[0]);
      await new Promise((done) => setTimeout(done, 500));
      if (windowsNamed(title).length === 0) break;
      x("key", "Escape");
      await eventually(`the "${title}" dialog to close`, () => windowsNamed(title).length === 0, 2000).catch(() => {});
    }
    assert.deepEqual(windowsNamed(title), [], `the "${title}" dialog stays open`);
  }
  // Types a whole path and accepts it. In an open dialog a typed "/" opens
  // the location field, which drops keys until it is shown; a save dialog's
  // name field takes a path as it is.
  async function typePath(path) {
    const pause = (ms) => new Promise((done) => setTimeout(done, ms));
    x("type", "/");
    await pause(400);
    x("key", "--clearmodifiers", "ctrl+a");
    x("type", "--delay", "20", path);
    await pause(200);
    x("key", "Return");
  }

  const storedProjects = () =>
    JSON.parse(readFileSync(join(app.home, ".local", "share", "local.sorvel.postgres", "projects.json"), "utf8")).projects;

  before(async () => {
    const home = newHome("sorvel-e2e-files-");
    const data = join(home, ".local", "share", "local.sorvel.postgres");
    mkdirSync(data, { recursive: true });
    const seeded = salesProject();
    seeded.tabs[0].recoveredEdits = RECOVERED;
    writeFileSync(join(data, "projects.json"), JSON.stringify({ version: 1, activeProjectId: "p-sales", projects: [seeded] }));
    app = await startSorvel({ home });
    pid = app.pid();
    folder = join(app.home, "sql");
    mkdirSync(folder, { recursive: true });
    await dismissGettingStarted(app.driver);
  });
  after(async () => {
    await app?.stop();
  });

  it("asks before Save As replaces an existing file, and replaces it only when confirmed", async () => {
    const existing = join(folder, "existing.sql");
    writeFileSync(existing, "select 'old';\n");
    await start("save_sql_file", { path: null, sql: "select 'new';\n", baseline: null });
    await dialog("Save SQL file");
    screen("sql-files-save-dialog");
    const before = visibleWindows();
    // The question is the window that appears over the chooser. Like the chooser it gets
    // the focus and a moment before a key, and the key is sent again while the question
    // stays: a loaded display may drop it.
    // The name field's completion popup is a new window too, but override-redirect; the question is not. The popup
    // may also take the Return that accepts the path, so Return goes to the chooser again while no question shows.
    const popup = (id) => {
      try {
        return /Override Redirect State:\s*yes/.test(execFileSync("xwininfo", ["-id", id], { env: { ...process.env, DISPLAY: display() }, encoding: "utf8" }));
      } catch {
        return true; // gone meanwhile
      }
    };
    const questions = () => visibleWindows().filter((each) => !before.includes(each) && !popup(each));
    const question = async () => {
      for (let attempt = 0; attempt < 5; attempt += 1) {
        if (await eventually("the replace question", () => questions().length > 0, 3000).then(() => true, () => false)) return;
        const [chooser] = windowsNamed("Save SQL file");
        if (!chooser) break;
        x("windowfocus", "--sync", chooser);
        await new Promise((done) => setTimeout(done, 300));
        x("key", "Return");
      }
      await eventually("the replace question", () => questions().length > 0, 3000);
    };
    const answerQuestion = async (key) => {
      for (let attempt = 0; attempt < 10 && questions().length > 0; attempt += 1) {
        x("windowfocus", "--sync", questions()[0]);
        await new Promise((done) => setTimeout(done, 500 + 250 * attempt));
        if (questions().length === 0) break;
        x("key", key);
        await eventually("the question to close", () => questions().length === 0, 3000).catch(() => {});
      }
      assert.deepEqual(questions(), [], "the replace question stays open");
    };
    await typePath(existing);
    await question();
    screen("sql-files-replace-question");
    assert.equal(readFileSync(existing, "utf8"), "select 'old';\n");
    // Escape answers the question with Cancel; then the chooser is dismissed.
    await answerQuestion("Escape");
    await dismiss("Save SQL file");
    assert.deepEqual(await answer(), { ok: true, value: null });
    assert.equal(readFileSync(existing, "utf8"), "select 'old';\n");

    await start("save_sql_file", { path: null, sql: "select 'new';\n", baseline: null });
    await dialog("Save SQL file");
    await typePath(existing);
    await question();
    await answerQuestion("Return"); // Replace is the question's default answer
    assert.deepEqual(await answer(), { ok: true, value: { path: existing, name: "existing.sql" } });
    assert.equal(readFileSync(existing, "utf8"), "select 'new';\n");
  });

  it("opens a file through the open dialog and answers the encoding sentence for Latin-1", async () => {
    const latin = join(folder, "latin.sql");
    writeFileSync(latin, Buffer.from("select 'caf\xe9';\n", "latin1"));
    await start("open_sql_file", {});
    await dialog("Open SQL file");
    await typePath(latin);
    assert.deepEqual(await answer(), { ok: false, error: { message: "The selected SQL file must use UTF-8 text encoding." } });

    const good = join(folder, "good.sql");
    writeFileSync(good, "\ufeffselect 1;\r\n");
    await start("open_sql_file", {});
    await dialog("Open SQL file");
    await typePath(good);
    assert.deepEqual(await answer(), { ok: true, value: { path: good, name: "good.sql", sql: "select 1;\r\n" } });
  });

  it("adds a project SQL folder through the folder chooser, lists its files, and removes it", async () => {
    // No subfolder: the chooser would answer a folder selected inside the typed one.
    const reports = join(folder, "reports");
    mkdirSync(reports, { recursive: true });
    writeFileSync(join(reports, "sales.sql"), "select 'sales';\n");
    await start("add_project_sql_folder", {});
    await dialog("Add project SQL folder");
    screen("sql-files-folder-dialog");
    await typePath(reports);
    const added = await answer();
    assert.equal(added.ok, true, JSON.stringify(added));
    assert.deepEqual(added.value.roots, [reports]);
    assert.deepEqual(
      added.value.files.map((file) => [file.path, file.name, file.sql]),
      [[join(reports, "sales.sql"), "sales.sql", "select 'sales';\n"]],
    );
    assert.deepEqual(await app.call("read_project_sql_file", { path: join(reports, "sales.sql") }), {
      ok: true,
      value: { projectId: "p-sales", path: join(reports, "sales.sql"), name: "sales.sql", sql: "select 'sales';\n" },
    });
    const removed = await app.call("remove_project_sql_folder", { path: reports });
    assert.equal(removed.ok, true, JSON.stringify(removed));
    assert.deepEqual([removed.value.roots, removed.value.files], [[], []]);
  });

  it("shows the project's SQL folders in the Files tool window: added through the chooser, a file opened in a tab, removed", async () => {
    const { driver } = app;
    const pane = join(folder, "pane");
    mkdirSync(pane, { recursive: true });
    writeFileSync(join(pane, "daily.sql"), "select 'daily';\n");
    await driver.findElement(By.css('button[aria-label="Choose right pane"]')).click();
    await driver.wait(located(By.xpath("//div[@role='menu' and @aria-label='Choose right pane']//*[normalize-space()='Files']")), WAIT).click();
    const filesPane = By.css('aside[aria-label="Files tool window"]');
    const noFolderHint = textContains("Add a SQL folder to include unopened project files.");
    const files = await driver.wait(locatedWhen(filesPane, noFolderHint), WAIT);
    const documents = await files.findElement(By.css('[aria-label="Open SQL documents"]')).getText();
    assert.match(documents, /Query\.sql/);

    await files.findElement(By.css('button[aria-label="Add SQL Folder…"]')).click();
    await dialog("Add project SQL folder");
    await typePath(pane);
    const entry = await driver.wait(located(By.css(`button[aria-label="Open project SQL file ${join(pane, "daily.sql")}"]`)), WAIT);
    assert.equal(await files.findElement(By.css(".files-folder-path")).getAttribute("title"), pane);
    await entry.click();
    await driver.wait(located(By.css('button[role="tab"][aria-label="daily.sql"][aria-selected="true"]')), WAIT);
    await eventually("the file's text in the editor", async () =>
      (await driver.executeScript('return [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\\n")')) ===
      "select 'daily';\n",
    );
    await driver.wait(async () => (await pageRead(() => entry.getAttribute("aria-current"))) === "true", WAIT, "the open file marked in the list");
    await app.screenshot("files-pane");

    // The folder goes while its file's tab is open: the tab keeps its file and the project goes on saving.
    await files.findElement(By.css(`button[aria-label="Remove SQL folder ${pane}"]`)).click();
    await gone(driver, By.css(".files-folder"), WAIT);
    await driver.wait(locatedWhen(filesPane, noFolderHint), WAIT);
    assert.deepEqual((await app.call("project_sql_files", { openPaths: [] })).value.roots, []);
    await driver.findElement(By.css('button[role="tab"][aria-label="Query.sql"]')).click();
    await eventually("the project saved with the file's tab after its folder went", () => {
      const project = storedProjects()[0];
      const daily = project.tabs.find((each) => each.path === join(pane, "daily.sql"));
      return daily !== undefined && project.activeTabId !== daily.id;
    });
    await driver.findElement(By.css('button[aria-label="Close daily"]')).click();
    await gone(driver, By.css('button[role="tab"][aria-label="daily.sql"]'), WAIT);
    await files.findElement(By.css('button[aria-label="Hide right tool window"]')).click();
  });

  it("shows the tab's recovered row edits for review, copies them as JSON and discards them", async () => {
    const { driver } = app;
    await driver.findElement(By.css('button[role="tab"][aria-label="Query.sql"]')).click();
    const review = await driver.wait(
      located(By.xpath("//div[contains(@class,'transaction-session-bar')][span[normalize-space()='Recovered unsent row edits are available for review.']]/button[normalize-space()='Review Recovered Edits']")),
      WAIT,
    );
    await review.click();
    const box = await driver.wait(located(By.css('section.recovery-dialog[aria-label="Recovered row edits"]')), WAIT);
    assert.equal(await box.findElement(By.css("summary")).getText(), "public.orders · 1 row changes");
    assert.deepEqual(JSON.parse(await box.findElement(By.css("pre")).getText()), RECOVERED[0]);
    await app.screenshot("recovered-edits-dialog");
    await box.findElement(By.xpath(".//button[normalize-space()='Copy Recovery JSON']")).click();
    await eventually("the JSON on the clipboard", async () => (await app.call("read_text")).value === JSON.stringify(RECOVERED, null, 2));
    await box.findElement(By.xpath(".//button[normalize-space()='Discard Recovered Edits']")).click();
    await gone(driver, By.css("section.recovery-dialog"), WAIT);
    await gone(driver, By.xpath("//button[normalize-space()='Review Recovered Edits']"), WAIT);
    await eventually("the tab saved without them", () => {
      const tab = storedProjects()[0].tabs.find((each) => each.id === "t1");
      return (tab.recoveredEdits ?? []).length === 0;
    });
  });

  it("exports a package without secrets, owner-only, and imports it back", async () => {
    const project = salesProject();
    const file = join(folder, "sales.sorvel");
    await start("export_project_package", { package: { format: "sorvel-project", version: 1, project, preferences: {} } });
    await dialog("Export Sorvel project");
    await typePath(file);
    assert.deepEqual(await answer(), { ok: true, value: true });
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const jq = (filter) => execFileSync("jq", ["-c", filter, file], { encoding: "utf8" }).trim();
    assert.equal(jq(`[.. | strings | select(test("${SECRETS}"))]`), "[]");
    assert.equal(jq("[.project.profiles[].config | has(\"credentialSources\")]"), "[false,false]");
    assert.equal(jq(".project.profiles[0].config.ssh.hostKeyFingerprint"), '"SHA256:abc"');

    await start("import_project_package", {});
    await dialog("Import Sorvel project");
    await typePath(file);
    const imported = await answer();
    assert.equal(imported.ok, true);
    assert.equal(imported.value.project.id, "p-sales");
    assert.equal(imported.value.project.tabs[0].sql, "select 'draft'");
  });

  // The project package dialog, opened from the File menu, with the native dialogs.
  async function fileMenu(item) {
    await app.driver.findElement(By.xpath('//div[@role="menubar"]//button[text()="File"]')).click();
    await app.driver.findElement(By.css(`[role="menu"][aria-label="File menu"] button[aria-label="${item}"]`)).click();
    const box = await app.driver.wait(located(By.css(".project-transfer-dialog")), WAIT);
    await gone(app.driver, By.css('[aria-label="File menu"]'), WAIT);
    return box;
  }
  const transferClosed = () => gone(app.driver, By.css(".project-transfer-dialog"), WAIT);

  it("exports the project from its dialog and imports it twice as new projects", async () => {
    const file = join(folder, "from-dialog.sorvel");
    const exportBox = await fileMenu("Export Project…");
    assert.match(await exportBox.getText(), /2 connections and \d+ open SQL documents?/);
    await app.screenshot("project-transfer-export");
    await exportBox.findElement(By.xpath('.//button[text()="Export project…"]')).click();
    await dialog("Export Sorvel project");
    await typePath(file);
    await transferClosed();
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const text = readFileSync(file, "utf8");
    assert.doesNotMatch(text, new RegExp(SECRETS));
    assert.match(text, /"hostKeyFingerprint": "SHA256:abc"/);

    for (const expected of ["Sales (2)", "Sales (3)"]) {
      const importBox = await fileMenu("Import Project…");
      await importBox.findElement(By.xpath('.//button[text()="Choose project file…"]')).click();
      await dialog("Import Sorvel project");
      await typePath(file);
      const name = await app.driver.wait(located(By.css(".project-transfer-dialog input[type=text]")), WAIT);
      await app.driver.wait(async () => (await pageRead(() => name.getAttribute("value"))) === expected, WAIT, `the name ${expected}`);
      await app.screenshot(`project-transfer-import-${expected.replace(/\D/g, "")}`);
      await importBox.findElement(By.xpath('.//button[text()="Import as new project"]')).click();
      await transferClosed();
    }
    const projects = await eventually("both imports in projects.json", () => {
      const list = storedProjects();
      return list.length === 3 && list;
    });
    const [original, first, second] = ["Sales", "Sales (2)", "Sales (3)"].map((name) => projects.find((p) => p.name === name));
    const ids = (p) => [p.id, ...p.profiles.map((source) => source.id), ...p.tabs.map((tab) => tab.id)];
    const all = [...ids(original), ...ids(first), ...ids(second)];
    assert.equal(new Set(all).size, all.length);
    assert.equal(first.tabs[0].dataSourceId, first.profiles[0].id);
    assert.equal(first.tabs[0].sql, "select 'draft'");
    assert.ok(first.profiles[0].warnings.some((warning) => warning.startsWith("Imported project:")));
  });
});
