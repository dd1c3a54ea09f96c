import { afterEach, describe, expect, it, vi } from "vitest";
import type { SorvelShell } from "../bridge/shell";
import { commands, createDatabaseApi } from "./commands";

function installShell(shell: Partial<SorvelShell>) {
  (globalThis as { window?: unknown }).window = { __SORVEL_SHELL__: shell };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("commands", () => {
  it("sends the documented defaults and session ids", async () => {
    const invoke = vi.fn(async () => null);
    installShell({ invoke });
    await commands.checkUpdates();
    await commands.importDataGripFile();
    await commands.passwordManagerStatus();
    await commands.projectSqlFiles();
    await createDatabaseApi("").execute("SELECT 1");
    await createDatabaseApi("console-2").cancel();
    expect(invoke.mock.calls).toEqual([
      ["check_updates", { automatic: false }],
      ["import_datagrip_file", { path: null }],
      ["password_manager_status", { includeAgent: false }],
      ["project_sql_files", { openPaths: [] }],
      ["execute_query", { sql: "SELECT 1", sessionId: null }],
      ["cancel_query", { sessionId: "console-2" }],
    ]);
  });
});
