// The window's start with a stored workspace: from the page's first frame to the project shown, no frame shows the
// workbench of a new window (the explorer's "Connect your database", a "Query 1" tab) instead of the stored project's
// data source and tabs; the loading cover stays until they are in place.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, describe, it } from "node:test";
import { newHome, screenshot, screenshotIfFailed, startSorvel, waitFor } from "./harness.mjs";

const TABS = ["Orders", "Invoices"];

function storeWorkspace(home) {
  const folder = join(home, ".local", "share", "local.sorvel.postgres");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const project = {
    id: "stored",
    name: "Stored",
    profiles: [
      {
        id: "warehouse",
        config: { name: "Warehouse", host: "db.example.internal", port: 5432, database: "sales", user: "analyst", password: "", tls: "prefer" },
        warnings: [],
        requiresPassword: true,
      },
    ],
    tabs: TABS.map((name, index) => ({ id: `tab-${index}`, name, sql: `SELECT ${index};`, savedSql: `SELECT ${index};`, path: null })),
    activeTabId: "tab-1",
    history: [],
    sidebarWidth: 320,
  };
  writeFileSync(join(folder, "projects.json"), JSON.stringify({ version: 1, activeProjectId: "stored", projects: [project] }), { mode: 0o600 });
}

describe("start with a stored workspace", () => {
  let app;
  afterEach(async (t) => {
    await screenshotIfFailed(app, "start", t);
    await app?.stop();
    app = undefined;
  });
  after(async () => {
    await app?.stop();
  });

  it("shows the stored project in the first frame it uncovers, and in every one after", async () => {
    const home = newHome();
    storeWorkspace(home);
    app = await startSorvel({ home });
    let frames = [];
    const read = () => app.driver.executeScript("return window.__sorvelTest.startFrames()");
    await waitFor("the project uncovered for ten frames", async () => {
      frames = await read();
      return frames.filter((frame) => frame.workbench && !frame.covered).length >= 10;
    });
    const shown = frames.filter((frame) => frame.workbench && !frame.covered);
    const wrong = shown.filter((frame) => frame.connectInvitation || frame.tabs.join() !== TABS.map((name) => `${name}.sql`).join());
    assert.deepEqual(wrong, [], `frames without the stored project, of ${frames.length}: ${JSON.stringify(wrong.slice(0, 3))}`);
    await screenshot(app, "start-stored-project");
  });
});
