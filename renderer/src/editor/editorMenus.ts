// The editor's and the editor tabs' context menus.
import { commandKeybinding, commandLabel, commandShortcut, type CommandId } from "../ui/commands";
import { separator, type MenuEntry } from "../ui/menuEntry";

export interface EditorMenuState {
  /** An editor is mounted. */
  editor: boolean;
  readOnly: boolean;
  busy: boolean;
  selected: boolean;
  /** A grid operation runs: only copying and selecting stay. */
  gridBusy: boolean;
}

/** What the editor menu still offers while a grid operation runs. */
const DURING_GRID_WORK: ReadonlySet<string> = new Set(["edit.copy", "edit.selectAll"]);

function heldByGridWork(entry: MenuEntry): MenuEntry {
  if (entry.separator || DURING_GRID_WORK.has(entry.id)) return entry;
  return { ...entry, disabled: true, ...(entry.children ? { children: entry.children.map(heldByGridWork) } : {}) };
}

export function editorContextMenu(s: EditorMenuState): MenuEntry[] {
  const off = !s.editor;
  const ro = off || s.readOnly;
  const runs = ro || s.busy;
  // The command's own label and key, unless this menu names it otherwise; a keyed entry runs by its keys while open.
  const entry = (id: CommandId, disabled: boolean, label = commandLabel(id), keyed = false): MenuEntry => {
    const shortcut = commandShortcut(id);
    return { id, label, disabled, ...(shortcut ? { shortcut } : {}), ...(keyed ? { keybinding: commandKeybinding(id) } : {}) };
  };
  const entries = [
    entry("edit.cut", ro),
    entry("edit.copy", off),
    entry("edit.paste", ro),
    entry("edit.selectAll", off),
    separator("editor-edit-separator"),
    entry("edit.find", off),
    entry("edit.replace", ro),
    separator("editor-find-separator"),
    {
      id: "editor.goTo",
      label: "Go To",
      disabled: off,
      children: [
        entry("navigate.declaration", off, "Declaration", true),
        entry("navigate.selectInDatabase", off, undefined, true),
      ],
    },
    entry("navigate.findUsages", off, undefined, true),
    entry("code.documentation", off, undefined, true),
    separator("editor-navigate-separator"),
    entry("run.statement", runs),
    entry("run.explain", runs),
    ...(s.selected ? [] : [entry("run.all", runs)]),
    separator("editor-run-separator"),
    entry("code.format", ro),
    entry("code.toggleComment", ro),
    entry("code.complete", ro),
    entry("code.completeSmart", ro),
    foldingMenu(off),
    // Without a selection the menu also reaches the console's data source.
    ...(s.selected
      ? []
      : [
          separator("editor-source-separator"),
          entry("tools.chooseSource", s.busy, "Choose Data Source…"),
          entry("tools.dataSources", s.busy),
        ]),
  ];
  return s.gridBusy ? entries.map(heldByGridWork) : entries;
}

export interface TabMenuState {
  /** Index of the tab under the pointer, or -1. */
  index: number;
  count: number;
  running: boolean;
  pinned: boolean;
  hasPath: boolean;
  allPinned: boolean;
  fileBusy: boolean;
  canReopen: boolean;
}

export function editorTabContextMenu(s: TabMenuState): MenuEntry[] {
  const none = s.index < 0;
  return [
    { id: "tab.close", label: "Close", shortcut: "Ctrl+W", disabled: none || s.running },
    { id: "tab.closeOther", label: "Close Other Tabs", disabled: none || s.count < 2 },
    { id: "tab.closeAll", label: "Close All Tabs", disabled: s.count === 0 },
    { id: "tab.closeUnpinned", label: "Close All but Pinned", disabled: s.allPinned },
    { id: "tab.closeLeft", label: "Close Tabs to the Left", disabled: none || s.index === 0 },
    { id: "tab.closeRight", label: "Close Tabs to the Right", disabled: none || s.index === s.count - 1 },
    separator("tab-close-separator"),
    { id: "tab.copyPath", label: "Copy Paths", disabled: none || !s.hasPath },
    separator("tab-path-separator"),
    { id: "tab.save", label: "Save", shortcut: "Ctrl+S", disabled: none || s.fileBusy },
    { id: "tab.saveAs", label: "Save As…", disabled: none || s.fileBusy },
    { id: "tab.rename", label: "Rename…", disabled: none || s.fileBusy },
    { id: "tab.duplicate", label: "Duplicate Console", disabled: none },
    { id: "tab.independent", label: "Duplicate with Independent Session", disabled: none },
    separator("tab-pin-separator"),
    { id: "tab.pin", label: "Pin Active Tab", checked: s.pinned, disabled: none },
    { id: "tab.reopen", label: "Reopen Closed Tab", shortcut: "Ctrl+Shift+T", disabled: !s.canReopen },
  ];
}

/** The console a tab's "Duplicate" entries open: its SQL, data source and schema; none for a definition tab. */
export function tabDuplicate(
  id: "tab.duplicate" | "tab.independent",
  tab: { sql: string; dataSourceId?: string | null; schemaName?: string | null; definition?: unknown } | null,
): { sql: string; sourceId: string | null; schemaName: string | null; independent: boolean } | null {
  // A definition is the database's DDL, not a console to copy.
  if (!tab || tab.definition) return null;
  return { sql: tab.sql, sourceId: tab.dataSourceId ?? null, schemaName: tab.schemaName ?? null, independent: id === "tab.independent" };
}

/** The Folding submenu, shared by the Edit menu and the editor's context menu. */
export function foldingMenu(disabled: boolean): MenuEntry {
  return {
    id: "code.folding",
    label: "Folding",
    disabled,
    children: [
      ...(["code.unfold", "code.fold", "code.unfoldAll", "code.foldAll"] as const).map((id) => ({ id, label: commandLabel(id), disabled })),
    ],
  };
}
