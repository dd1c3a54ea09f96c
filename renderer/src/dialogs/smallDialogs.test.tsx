// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { withTestRoot } from "../testing/reactRoot";
import type { MenuEntry } from "../ui/menuEntry";
import { editorContextMenu, editorTabContextMenu, tabDuplicate } from "../editor/editorMenus";
import { GoToLine } from "./GoToLine";
import { ENTER_A_NAME, NAME_TOO_LONG, RENAME_FAILED, RenameDialog, renameProblem, renameTitle } from "./RenameDialog";
import { UnsavedChanges } from "./UnsavedChanges";

const page = withTestRoot();

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  act(() => {
    setter?.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const $ = <T extends Element>(selector: string) => page.$<T>(selector);

describe("rename dialog", () => {
  it("refuses empty, long and control-character names before anything is sent", () => {
    expect(renameProblem("   ")).toBe(ENTER_A_NAME);
    expect(renameProblem("x".repeat(121))).toBe(NAME_TOO_LONG);
    expect(renameProblem(` ${"😀".repeat(120)} `)).toBeNull();
    expect(renameProblem("a\tb")).toBe(NAME_TOO_LONG);
    expect(renameTitle("result", "Result 1")).toBe("Rename 'Result 1' Tab");
  });

  it("sends the trimmed name, shows a refusal, and closes once renamed", async () => {
    const onRename = vi.fn(async () => false);
    const onClose = vi.fn();
    page.render(<RenameDialog kind="tab" current="Query 1" onRename={onRename} onClose={onClose} />);
    const input = $<HTMLInputElement>("input");
    type(input, "x".repeat(121));
    expect($("[role=alert]").textContent).toBe(NAME_TOO_LONG);
    expect($<HTMLButtonElement>("button[type=submit]").disabled).toBe(true);
    type(input, "  Sales  ");
    await act(async () => $<HTMLButtonElement>("button[type=submit]").click());
    expect(onRename).toHaveBeenCalledWith("Sales");
    expect($("[role=alert]").textContent).toBe(RENAME_FAILED);
    onRename.mockImplementation(async () => true);
    await act(async () => $<HTMLButtonElement>("button[type=submit]").click());
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("Go to Line and the unsaved-changes prompt", () => {
  it.each([
    { text: "12", go: [12, 1] },
    { text: "3:7", go: [3, 7] },
    { text: "0", go: null },
    { text: "4:x", go: null },
  ])("Go with $text", ({ text, go }) => {
    const onGo = vi.fn();
    page.render(<GoToLine initial="" onGo={onGo} onCancel={() => undefined} />);
    type($<HTMLInputElement>("input"), text);
    act(() => $<HTMLButtonElement>("button[type=submit]").click());
    if (go) expect(onGo).toHaveBeenCalledWith(...go);
    else expect(onGo).not.toHaveBeenCalled();
  });

  it("offers Save As only after a failed save", () => {
    const props = { tabName: "q", fileBusy: false, onCancel: vi.fn(), onDiscard: vi.fn(), onSave: vi.fn() };
    page.render(<UnsavedChanges {...props} offerSaveAs={false} />);
    expect([...page.container.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Cancel", "Discard", "Save"]);
    page.render(<UnsavedChanges {...props} offerSaveAs error="Disk full." />);
    expect([...page.container.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Cancel", "Discard", "Save As…", "Save"]);
    expect($("[role=alert]").textContent).toBe("Disk full.");
  });
});

describe("context menus", () => {
  it("disables editing in a definition view and leaves out Execute All over a selection", () => {
    const entries = editorContextMenu({ editor: true, readOnly: true, busy: false, selected: true, gridBusy: false });
    const byId = Object.fromEntries(entries.map((e) => [e.id, e]));
    expect(byId["edit.cut"].disabled).toBe(true);
    expect(byId["edit.copy"].disabled).toBe(false);
    expect(byId["run.statement"].disabled).toBe(true);
    expect(byId["run.all"]).toBeUndefined();
    expect(
      editorContextMenu({ editor: false, readOnly: false, busy: false, selected: false, gridBusy: false })
        .filter((e) => !e.id.startsWith("tools."))
        .every((e) => e.separator || e.disabled),
    ).toBe(true);
  });

  // The data-source entries close the menu without a selection; a grid operation leaves only copying and selecting.
  const enabledIds = (entries: MenuEntry[]): string[] =>
    entries.flatMap((e) => (e.separator ? [] : [...(e.disabled ? [] : [e.id]), ...enabledIds(e.children ?? [])]));
  it.each([
    { name: "nothing selected", state: { selected: false, busy: false, gridBusy: false }, sources: ["tools.chooseSource", "tools.dataSources"], enabled: ["tools.chooseSource", "tools.dataSources", "run.all"] },
    { name: "a selection", state: { selected: true, busy: false, gridBusy: false }, sources: [], enabled: ["edit.cut", "run.statement"] },
    { name: "a busy window", state: { selected: false, busy: true, gridBusy: false }, sources: ["tools.chooseSource", "tools.dataSources"], enabled: ["edit.cut", "code.format"] },
    { name: "a grid operation", state: { selected: false, busy: false, gridBusy: true }, sources: ["tools.chooseSource", "tools.dataSources"], enabled: [] },
  ])("the editor menu with $name", ({ state, sources, enabled }) => {
    const entries = editorContextMenu({ editor: true, readOnly: false, ...state });
    expect(entries.filter((e) => e.id.startsWith("tools.")).map((e) => e.id)).toEqual(sources);
    const on = enabledIds(entries);
    if (state.gridBusy) expect(on).toEqual(["edit.copy", "edit.selectAll"]);
    else for (const id of enabled) expect(on).toContain(id);
    if (state.busy) expect(on.filter((id) => id.startsWith("tools.") || id.startsWith("run."))).toEqual([]);
  });

  const definitionTab = { sql: "CREATE TABLE public.orders ();", dataSourceId: "s1", schemaName: "public", definition: { origin: "server" } };
  const consoleTab = { sql: "SELECT 1;", dataSourceId: "s1", schemaName: "sales" };
  it.each([
    { id: "tab.duplicate", tab: consoleTab, copy: { sql: "SELECT 1;", sourceId: "s1", schemaName: "sales", independent: false } },
    { id: "tab.independent", tab: consoleTab, copy: { sql: "SELECT 1;", sourceId: "s1", schemaName: "sales", independent: true } },
    { id: "tab.duplicate", tab: definitionTab, copy: null },
    { id: "tab.independent", tab: definitionTab, copy: null },
    { id: "tab.duplicate", tab: null, copy: null },
  ] as const)("$id of $tab.sql opens $copy", ({ id, tab, copy }) => {
    expect(tabDuplicate(id, tab)).toEqual(copy);
  });

  it("disables Close Tabs to the Left on the first tab", () => {
    const menu = editorTabContextMenu({ index: 0, count: 3, running: false, pinned: false, hasPath: false, allPinned: false, fileBusy: false, canReopen: false });
    const byId = Object.fromEntries(menu.map((e) => [e.id, e]));
    expect(byId["tab.closeLeft"].disabled).toBe(true);
    expect(byId["tab.closeRight"].disabled).toBe(false);
    expect(byId["tab.copyPath"].disabled).toBe(true);
    expect(byId["tab.reopen"].disabled).toBe(true);
  });
});
