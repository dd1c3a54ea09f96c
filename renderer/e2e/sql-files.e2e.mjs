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
import { dialogWindow, focusWindow, questionsOver, typePathInChooser, windowsTitled, xdotool } from "./desktop.mjs";
import { artifactsDir, dismissGettingStarted, display, gone, located, locatedWhen, newHome, pageRead, startSorvel, textContains, waitFor } from "./harness.mjs";

const WAIT = 15000;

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

  const windowsNamed = (title) => windowsTitled(pid, title);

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
  // The chooser, once it is shown and holds the input focus.
  const dialog = (title) => dialogWindow(pid, title);
  // Dismisses a chooser with Escape, again while it stays: the first Escape may only
  // close the name field's completion.
  async function dismiss(title) {
    for (let attempt = 0; attempt < 5 && windowsNamed(title).length > 0; attempt += 1) {
      try {
        await focusWindow(windowsNamed(title)[0], 5000);
      } catch {
        continue; // closed meanwhile
      }
      xdotool("key", "Escape");
      await waitFor(`the "${title}" dialog to close`, () => windowsNamed(title).length === 0, 2000).catch(() => {});
    }
    assert.deepEqual(windowsNamed(title), [], `the "${title}" dialog stays open`);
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
    let chooser = await dialog("Save SQL file");
    screen("sql-files-save-dialog");
    // The question is a window of its own over the chooser; like the chooser it takes the key once it holds the
    // focus, and the key is sent again while the question stays: a loaded display may drop it.
    // The name field's completion popup stands over the chooser too, but as a popup. It may take the Return that
    // accepts the path, so Return goes to the chooser again while no question shows.
    const questions = () => questionsOver(pid, chooser);
    const question = async () => {
      for (let attempt = 0; attempt < 5; attempt += 1) {
        if (await waitFor("the replace question", () => questions().length > 0, 3000).then(() => true, () => false)) return;
        if (windowsNamed("Save SQL file").length === 0) break;
        await focusWindow(chooser, 5000);
        xdotool("key", "Return");
      }
      await waitFor("the replace question", () => questions().length > 0, 3000);
    };
    const answerQuestion = async (key) => {
      for (let attempt = 0; attempt < 10 && questions().length > 0; attempt += 1) {
        try {
          await focusWindow(questions()[0], 5000);
        } catch {
          continue; // answered meanwhile
        }
        xdotool("key", key);
        await waitFor("the question to close", () => questions().length === 0, 3000).catch(() => {});
      }
      assert.deepEqual(questions(), [], "the replace question stays open");
    };
    await typePathInChooser(existing);
    await question();
    screen("sql-files-replace-question");
    assert.equal(readFileSync(existing, "utf8"), "select 'old';\n");
    // Escape answers the question with Cancel; then the chooser is dismissed.
    await answerQuestion("Escape");
    await dismiss("Save SQL file");
    assert.deepEqual(await answer(), { ok: true, value: null });
    assert.equal(readFileSync(existing, "utf8"), "select 'old';\n");

    await start("save_sql_file", { path: null, sql: "select 'new';\n", baseline: null });
    chooser = await dialog("Save SQL file");
    await typePathInChooser(existing);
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
    await typePathInChooser(latin);
    assert.deepEqual(await answer(), { ok: false, error: { message: "The selected SQL file must use UTF-8 text encoding." } });

    const good = join(folder, "good.sql");
    writeFileSync(good, "\ufeffselect 1;\r\n");
    await start("open_sql_file", {});
    await dialog("Open SQL file");
    await typePathInChooser(good);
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
    await typePathInChooser(reports);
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
    await typePathInChooser(pane);
    const entry = await driver.wait(located(By.css(`button[aria-label="Open project SQL file ${join(pane, "daily.sql")}"]`)), WAIT);
    assert.equal(await files.findElement(By.css(".files-folder-path")).getAttribute("title"), pane);
    await entry.click();
    await driver.wait(located(By.css('button[role="tab"][aria-label="daily.sql"][aria-selected="true"]')), WAIT);
    await waitFor("the file's text in the editor", async () =>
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
    await waitFor("the project saved with the file's tab after its folder went", () => {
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
    await waitFor("the JSON on the clipboard", async () => (await app.call("read_text")).value === JSON.stringify(RECOVERED, null, 2));
    await box.findElement(By.xpath(".//button[normalize-space()='Discard Recovered Edits']")).click();
    await gone(driver, By.css("section.recovery-dialog"), WAIT);
    await gone(driver, By.xpath("//button[normalize-space()='Review Recovered Edits']"), WAIT);
    await waitFor("the tab saved without them", () => {
      const tab = storedProjects()[0].tabs.find((each) => each.id === "t1");
      return (tab.recoveredEdits ?? []).length === 0;
    });
  });

  it("exports a package without secrets, owner-only, and imports it back", async () => {
    const project = salesProject();
    const file = join(folder, "sales.sorvel");
    await start("export_project_package", { package: { format: "sorvel-project", version: 1, project, preferences: {} } });
    await dialog("Export Sorvel project");
    await typePathInChooser(file);
    assert.deepEqual(await answer(), { ok: true, value: true });
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const jq = (filter) => execFileSync("jq", ["-c", filter, file], { encoding: "utf8" }).trim();
    assert.equal(jq(`[.. | strings | select(test("${SECRETS}"))]`), "[]");
    assert.equal(jq("[.project.profiles[].config | has(\"credentialSources\")]"), "[false,false]");
    assert.equal(jq(".project.profiles[0].config.ssh.hostKeyFingerprint"), '"SHA256:abc"');

    await start("import_project_package", {});
    await dialog("Import Sorvel project");
    await typePathInChooser(file);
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
    await typePathInChooser(file);
    await transferClosed();
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const text = readFileSync(file, "utf8");
    assert.doesNotMatch(text, new RegExp(SECRETS));
    assert.match(text, /"hostKeyFingerprint": "SHA256:abc"/);

    for (const expected of ["Sales (2)", "Sales (3)"]) {
      const importBox = await fileMenu("Import Project…");
      await importBox.findElement(By.xpath('.//button[text()="Choose project file…"]')).click();
      await dialog("Import Sorvel project");
      await typePathInChooser(file);
      const name = await app.driver.wait(located(By.css(".project-transfer-dialog input[type=text]")), WAIT);
      await app.driver.wait(async () => (await pageRead(() => name.getAttribute("value"))) === expected, WAIT, `the name ${expected}`);
      await app.screenshot(`project-transfer-import-${expected.replace(/\D/g, "")}`);
      await importBox.findElement(By.xpath('.//button[text()="Import as new project"]')).click();
      await transferClosed();
    }
    const projects = await waitFor("both imports in projects.json", () => {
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
