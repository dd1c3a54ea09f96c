// The MCP server with the application running: the official SDK client
// starts `sorvel --mcp`, whose tool calls go through the application's bridge
// to the PostgreSQL fixture (password from the Secret Service) and to the
// workspace that the open window shows.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

import { buildDir, located, settleWorkbench, newHome, serviceEnvironment, startSorvel } from "./harness.mjs";

const WAIT = 20000;
const keyring = serviceEnvironment("secret-service");
const pg = serviceEnvironment("postgres");
const skip = (!keyring || !pg) && "no fixture";

const ready = (driver) => settleWorkbench(driver, { timeout: WAIT });

async function popupNames(driver) {
  if ((await driver.findElements(By.css(".project-popup"))).length === 0) {
    await driver.findElement(By.css('button[aria-label="Projects"]')).click();
  }
  await driver.wait(located(By.css(".project-popup")), WAIT);
  return driver.executeScript('return [...document.querySelectorAll(".project-popup .project-row-name")].map((e) => e.textContent)');
}

describe("MCP clients with the application running", () => {
  const config = (mcpAccess) => ({
    name: mcpAccess ? "Shared" : "Private",
    host: pg.SORVEL_TEST_PG_HOST,
    port: Number(pg.SORVEL_TEST_PG_PORT),
    database: pg.SORVEL_TEST_PG_DATABASE,
    user: pg.SORVEL_TEST_PG_USER,
    password: "",
    tls: "disable",
    mcpAccess,
  });
  let app;
  let client;
  let main;
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    const text = result.content[0].text;
    return result.isError ? { error: text } : JSON.parse(text);
  };

  before(async () => {
    if (skip) return;
    app = await startSorvel({ home: newHome(), env: { DBUS_SESSION_BUS_ADDRESS: keyring.DBUS_SESSION_BUS_ADDRESS } });
    await ready(app.driver);
    const profiles = [true, false].map((shared) => ({
      id: shared ? "shared" : "private",
      config: config(shared),
      warnings: [],
      requiresPassword: true,
    }));
    const tab = { id: "ledger-tab", name: "Query 1", sql: "", savedSql: "", path: null };
    const ledger = { id: "ledger", name: "Ledger", profiles, tabs: [tab], activeTabId: tab.id, history: [] };
    // The project in a window of its own; the first window keeps Default.
    const { driver } = app;
    main = await driver.getWindowHandle();
    const before = await driver.getAllWindowHandles();
    assert.equal((await app.call("create_project", { project: ledger, separateWindow: true })).value?.windowWarning, null);
    const second = await driver.wait(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), WAIT);
    await driver.switchTo().window(second);
    await ready(driver);
    const saved = await app.call("save_credentials", {
      profileId: "shared",
      config: config(true),
      secrets: { password: pg.SORVEL_TEST_PG_PASSWORD, sshPassword: "", sshPassphrase: "" },
    });
    assert.deepEqual(saved, { ok: true, value: null });

    client = new Client({ name: "sorvel-e2e", version: "1.0.0" });
    await client.connect(
      new StdioClientTransport({
        command: join(buildDir, "bin", "sorvel"),
        args: ["--mcp"],
        env: { HOME: app.home },
        stderr: "inherit",
      }),
    );
  });
  after(async () => {
    await client?.close();
    await app?.stop();
  });

  it("runs a read-only query on a shared source with its password from the keyring", { skip }, async () => {
    assert.deepEqual(await call("run_query", { project: "Ledger", connection: "shared", sql: "SELECT 1 AS n, NULL AS m" }), {
      columns: ["n", "m"],
      rows: [[1, null]],
      truncated: false,
    });
    const tables = await call("list_tables", { project: "ledger", connection: "Shared" });
    assert.deepEqual(tables.columns, ["schema", "name", "kind", "comment"]);
  });

  it("refuses a source that is not shared and edits of the project the window shows", { skip }, async () => {
    assert.deepEqual(await call("run_query", { project: "Ledger", connection: "private", sql: "SELECT 1" }), {
      error:
        "“Private” is not shared with MCP clients. In Sorvel, open Data Sources and enable “Allow MCP clients to read this database” for it.",
    });
    assert.deepEqual(await call("rename_project", { project: "Ledger", name: "Books" }), {
      error:
        "“Ledger” is open in a Sorvel window, which would overwrite this change. Switch that window to another project or close it, then retry.",
    });
    const listed = await call("list_projects", {});
    assert.equal(listed.find((project) => project.id === "ledger").openInWindow, true);
  });

  it("creates a project that the window's Projects widget shows at once", { skip }, async () => {
    const created = await call("create_project", { name: " Sales " });
    assert.equal(created.name, "Sales");
    const { driver } = app;
    await driver.switchTo().window(main);
    let names = [];
    await driver.wait(async () => (names = await popupNames(driver)).includes("Sales"), WAIT).catch(async (error) => {
      await app.screenshot("mcp-created-project-missing");
      throw new Error(`${error.message}; the Projects widget lists ${JSON.stringify(names)}`);
    });
    await app.screenshot("mcp-created-project-in-projects-widget");
    await driver.findElement(By.css(".project-search")).sendKeys(Key.ESCAPE);
  });
});
