import { describe, expect, it } from "vitest";
import { finderActions, highlightedAction, matchActions, stepHighlight } from "../ui/actionList";
import type { MenuEntry } from "../ui/menuEntry";
import { applicationMenuGroups, type MenuWindowState } from "./menuModel";

function state(change: Partial<MenuWindowState> = {}): MenuWindowState {
  const tab = { id: "t1", name: "Query 1", sql: "SELECT 1;", savedSql: "SELECT 1;" };
  return {
    active: tab, tabs: [tab], projectList: [{ id: "default", name: "Default" }], currentProjectId: "default",
    projectBusy: false, busy: false, ddlExportBusy: false, activityBusy: false, selectedSourceId: null, profileId: null,
    hasGridDrafts: false, transactionPending: false, readOnly: false, sourceCount: 0, connection: null, running: null,
    gridBusy: false, pageBusy: false, transaction: null, fileBusy: false, sidebarVisible: true, sidebar: "database",
    rightPanel: "ai", resultsVisible: false, maximized: false, theme: "dark", canGoBack: false, canGoForward: false,
    hasClosedTabs: false, ...change,
  };
}

function find(groups: ReturnType<typeof applicationMenuGroups>, id: string): MenuEntry | undefined {
  const walk = (entries: MenuEntry[]): MenuEntry | undefined => {
    for (const entry of entries) {
      if (entry.id === id) return entry;
      const inner = entry.children && walk(entry.children);
      if (inner) return inner;
    }
    return undefined;
  };
  for (const group of groups) {
    const hit = walk(group.entries);
    if (hit) return hit;
  }
  return undefined;
}

describe("applicationMenuGroups", () => {
  it("has the seven groups in order", () => {
    expect(applicationMenuGroups(state()).map((group) => group.label)).toEqual([
      "File", "Edit", "View", "Navigate", "Run", "Window", "Help",
    ]);
  });

  it.each<[string, Partial<MenuWindowState>, boolean]>([
    ["file.removeProject", {}, true],
    ["file.removeProject", { projectList: [{ id: "a", name: "A" }, { id: "b", name: "B" }] }, false],
    ["grid.commit", { connection: {}, hasGridDrafts: true, transaction: { state: "failed" } }, true],
    ["grid.rollback", { connection: {}, hasGridDrafts: true, transaction: { state: "failed" } }, false],
    ["code.format", { active: null, tabs: [] }, true],
    ["app.preferences", { active: null, tabs: [] }, false],
    ["run.statement", { busy: true }, true],
    ["run.cancel", {}, true],
    ["run.cancel", { pageBusy: true }, false],
    ["file.backupDatabase", { profileId: "s" }, false],
    ["navigate.back", { canGoBack: true }, false],
  ])("%s with %j is disabled: %s", (id, change, disabled) => {
    expect(Boolean(find(applicationMenuGroups(state(change)), id)?.disabled)).toBe(disabled);
  });

  it("lists each tab as its name with .sql and checks the active one", () => {
    const a = { id: "a", name: "First", sql: "" };
    const b = { id: "b", name: "Second", sql: "" };
    const window = applicationMenuGroups(state({ tabs: [a, b], active: b }))[5];
    expect(window.entries.slice(3).map((entry) => [entry.id, entry.label, entry.checked])).toEqual([
      ["tab:a", "First.sql", false],
      ["tab:b", "Second.sql", true],
    ]);
  });

  it("shows Ctrl in shortcut labels", () => {
    expect(find(applicationMenuGroups(state()), "code.format")?.shortcut).toBe("Ctrl+Alt+L");
    expect(find(applicationMenuGroups(state()), "view.toggleTheme")?.checked).toBe(true);
  });
});

describe("action finder list", () => {
  it("finds Reformat Code by typing format, with its path", () => {
    const matches = matchActions(finderActions(applicationMenuGroups(state())), "format");
    expect(matches.map((action) => [action.label, action.path])).toEqual([["Reformat Code", "Edit"]]);
  });

  it("keeps entries under a disabled submenu but marks them disabled, and lists each id once", () => {
    const actions = finderActions(applicationMenuGroups(state({ active: null, tabs: [] })));
    expect(actions.find((action) => action.id === "code.fold")).toMatchObject({ path: "Edit › Folding", disabled: true });
    expect(actions.filter((action) => action.id === "file.closeTab")).toHaveLength(1);
    expect(actions.filter((action) => action.id === "navigate.nextTab")[0].label).toBe("Next Editor Tab");
  });

  it("highlights among enabled matches and wraps", () => {
    const matches = [
      { id: "a", label: "A", path: "X", disabled: false },
      { id: "b", label: "B", path: "X", disabled: true },
      { id: "c", label: "C", path: "X", disabled: false },
    ];
    expect(highlightedAction(matches, 1)?.id).toBe("c");
    expect(highlightedAction(matches, 9)?.id).toBe("c");
    expect(stepHighlight(matches, 1, 1)).toBe(0);
    expect(stepHighlight(matches, 0, -1)).toBe(1);
  });

  it("lists at most 80 matches", () => {
    const many = Array.from({ length: 100 }, (_, i) => ({ id: `x${i}`, label: "Run", path: "Run", disabled: false }));
    expect(matchActions(many, "run")).toHaveLength(80);
  });
});
