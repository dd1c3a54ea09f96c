import { describe, expect, it } from "vitest";
import { addConsoleTab, type NewTabHost } from "./newTab";
import type { WorkspaceTab } from "../records/tabState";

const active: WorkspaceTab = { id: "a", name: "Query 1", sql: "SELECT 1;", savedSql: "", dataSourceId: "s1", schemaName: "sales", databaseSessionId: "own" };

function host(options: { closing?: boolean; locked?: boolean; tabs?: WorkspaceTab[] } = {}) {
  const calls: string[] = [];
  const shown: WorkspaceTab[] = [];
  const at = { current: 4 };
  const h: NewTabHost = {
    closing: () => options.closing ?? false,
    locked: () => options.locked ?? false,
    tabs: () => options.tabs ?? [active],
    active: () => active,
    nextTabNumber: at,
    setStatusError: (message) => void calls.push(`status ${message}`),
    clearEditorSelection: () => void calls.push("editor selection"),
    clearPendingExecution: () => void calls.push("pending execution"),
    closeStatementChooser: () => void calls.push("statement chooser"),
    closeSourceMenu: () => void calls.push("source menu"),
    show: (tab) => {
      calls.push("show");
      shown.push(tab);
    },
  };
  return { h, calls, shown, at };
}

const CLEARED = ["editor selection", "pending execution", "statement chooser", "source menu", "show"];

describe("a new console tab", () => {
  it.each([
    { name: "defaults to the active tab's source, schema and session", args: [] as [string?, (string | null)?, (string | null)?], expected: { sql: "SELECT current_database(), current_user;\n", dataSourceId: "s1", schemaName: "sales", databaseSessionId: "own" } },
    { name: "takes the given source and schema", args: ["SELECT 2;", "s2", null] as [string?, (string | null)?, (string | null)?], expected: { sql: "SELECT 2;", dataSourceId: "s2", schemaName: null, databaseSessionId: "own" } },
  ])("$name, clearing what was asked of the previous tab before it shows", ({ args, expected }) => {
    const t = host();
    const tab = addConsoleTab(t.h, ...args);
    expect(tab).toMatchObject({ name: "Query 4", ...expected });
    expect(t.calls).toEqual(CLEARED);
    expect(t.shown).toEqual([tab]);
    expect(t.at.current).toBe(5);
  });

  it("opens its own console session when asked", () => {
    const t = host();
    const tab = addConsoleTab(t.h, "SELECT 1;", null, null, true);
    expect(tab?.databaseSessionId).toMatch(/^[0-9a-f-]{36}$/);
    expect(tab?.databaseSessionId).not.toBe("own");
  });

  it.each([
    { name: "while the window closes", options: { closing: true }, calls: [] },
    { name: "while a project operation runs", options: { locked: true }, calls: [] },
  ])("adds nothing and clears nothing $name", ({ options, calls }) => {
    const t = host(options);
    expect(addConsoleTab(t.h)).toBeNull();
    expect(t.calls).toEqual(calls);
    expect(t.at.current).toBe(4);
  });
});
