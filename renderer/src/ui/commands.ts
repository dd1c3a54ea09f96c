// The window's commands in one table: each id's label, the keys that run it and when it applies. The application
// menu, the key table, the action finder and the dispatcher's ids are made from it; a test holds the native menubar
// (src/shell/menu_items.hpp) to the same ids, labels and accelerators. What each id does is the workbench's.

/**
 * One key combination. A modifier set to true must be held, one set to false must not be, one left out may be
 * either. `mod` is Command or Control (on Linux Ctrl plays both parts); `control` is Control without Command;
 * `ctrl` is Control whether Command is held or not.
 */
export interface Chord {
  /** `KeyboardEvent.key` in lower case. */
  readonly key?: string;
  /** The physical key, matched besides `key` (or alone, where the shifted character differs by layout). */
  readonly code?: string;
  readonly mod?: boolean;
  readonly control?: boolean;
  readonly ctrl?: boolean;
  readonly alt?: boolean;
  readonly shift?: boolean;
  /**
   * Who reads the key: the key table (left out); "capture", the key table before the page's own handlers, inside
   * the workspace only; "native", only the native menubar's accelerator; "field", the focused editor or field itself.
   */
  readonly via?: "capture" | "native" | "field";
  /** The native menu item's accelerator. */
  readonly native?: true;
  /** Shown at the command's second place in the page menu (under Window) instead of the first chord. */
  readonly window?: true;
}

/** Window states an action needs before it runs; the dispatcher tells each name's rule. */
export type WhenName =
  | "projectIdle"
  | "severalProjects"
  | "projectCurrent"
  | "activeTab"
  | "editableTab"
  | "statementRunning"
  | "canRefresh"
  | "canDisconnect";

export interface CommandSpec {
  readonly id: string;
  /** The page menus' and the action finder's label; none for ids that no menu lists. */
  readonly label?: string;
  /** The native menubar's label, where it names the command otherwise. */
  readonly nativeLabel?: string;
  /** The label at the command's second place in the page menu and the native menubar (under Window). */
  readonly windowLabel?: string;
  /** The keys that run it, the first one shown. */
  readonly keys?: readonly Chord[];
  readonly when?: WhenName;
}

const chord = (key: string, held: Omit<Chord, "key"> = {}): Chord => ({ key, ...held });

/** Every command id, in the order of the application menu; the key table reads the keys in this order. */
export const COMMANDS = [
  { id: "file.newProject", label: "New Project…", when: "projectIdle" },
  { id: "file.openProject", label: "Open Project…", when: "projectIdle" },
  { id: "file.openProjectWindow", label: "Open Project in New Window…", when: "projectIdle" },
  { id: "file.renameProject", label: "Rename Project…", when: "projectIdle" },
  { id: "file.removeProject", label: "Remove Project…", when: "severalProjects" },
  { id: "file.newQuery", label: "Query Console", keys: [chord("n", { mod: true, alt: false })] },
  { id: "file.newSession", label: "Console with Independent Session" },
  { id: "file.newSql", label: "SQL File" },
  { id: "schema.newTable", label: "Table" },
  { id: "schema.newView", label: "View" },
  { id: "schema.newSchema", label: "Schema" },
  { id: "file.newConnection", label: "Data Source…" },
  { id: "file.importProject", label: "Import Project…", when: "projectCurrent" },
  { id: "file.exportProject", label: "Export Project…", when: "projectCurrent" },
  { id: "file.backupDatabase", label: "Back Up Database…" },
  { id: "file.restoreDatabase", label: "Restore Database…" },
  { id: "tools.tableDesigner", label: "Table Designer…" },
  { id: "tools.compareSchemas", label: "Compare Schemas…" },
  { id: "tools.serverActivity", label: "Server Activity…" },
  { id: "file.exportDdl", label: "Export DDL…" },
  { id: "file.openSql", label: "Open…", nativeLabel: "Open SQL File…", keys: [chord("o", { mod: true, alt: false, native: true })] },
  {
    id: "file.saveSql",
    label: "Save",
    keys: [chord("s", { mod: true, alt: false, shift: false, native: true })],
  },
  {
    id: "file.saveSqlAs",
    label: "Save As…",
    keys: [chord("s", { mod: true, alt: false, shift: true, native: true })],
  },
  {
    id: "file.closeTab",
    label: "Close Tab",
    windowLabel: "Close",
    keys: [chord("w", { mod: true, alt: false, native: true }), chord("f4", { ctrl: true, window: true })],
  },
  { id: "tools.dataSources", label: "Data Sources…", keys: [chord(",", { mod: true, shift: true, via: "native", native: true })] },
  { id: "app.preferences", label: "Preferences…", keys: [chord(",", { mod: true, shift: false, alt: false, native: true })] },
  {
    id: "edit.undo",
    label: "Undo",
    keys: [chord("z", { mod: true, alt: false, shift: false, via: "capture", native: true })],
  },
  {
    id: "edit.redo",
    label: "Redo",
    keys: [
      chord("z", { mod: true, alt: false, shift: true, via: "capture", native: true }),
      chord("y", { control: true, alt: false, shift: false, via: "capture" }),
    ],
  },
  { id: "edit.cut", label: "Cut", keys: [chord("x", { mod: true, via: "field" })] },
  { id: "edit.copy", label: "Copy", keys: [chord("c", { mod: true, via: "field" })] },
  { id: "edit.paste", label: "Paste", keys: [chord("v", { mod: true, via: "field" })] },
  { id: "edit.selectAll", label: "Select All", keys: [chord("a", { mod: true, via: "field" })] },
  { id: "edit.find", label: "Find…", keys: [{ key: "f", code: "KeyF", mod: true, alt: false, native: true }] },
  { id: "edit.replace", label: "Replace…", keys: [{ key: "f", code: "KeyF", mod: true, alt: true, native: true }] },
  { id: "code.format", label: "Reformat Code", keys: [{ key: "l", code: "KeyL", mod: true, alt: true, native: true }] },
  {
    id: "code.toggleComment",
    label: "Comment with Line Comment",
    keys: [{ key: "/", code: "Slash", mod: true, alt: false, native: true }],
  },
  {
    id: "code.complete",
    label: "Code Completion",
    keys: [{ key: " ", code: "Space", control: true, alt: false, shift: false, native: true }],
  },
  {
    id: "code.completeSmart",
    label: "Type-Matching Completion",
    keys: [{ key: " ", code: "Space", control: true, alt: false, shift: true, native: true }],
  },
  { id: "code.completionSettings", label: "SQL Completion Settings…" },
  {
    id: "code.documentation",
    label: "Quick Documentation",
    keys: [
      chord("f1", { mod: false, alt: false, shift: false, native: true }),
      chord("j", { control: true, alt: false, shift: false }),
    ],
  },
  { id: "code.unfold", label: "Expand" },
  { id: "code.fold", label: "Collapse" },
  { id: "code.unfoldAll", label: "Expand All" },
  { id: "code.foldAll", label: "Collapse All" },
  { id: "view.database", label: "Database Explorer", nativeLabel: "Database", keys: [chord("1", { mod: true, alt: false, native: true })] },
  { id: "view.history", label: "Query History", keys: [chord("2", { mod: true, alt: false, native: true })] },
  { id: "view.ai", label: "AI Chat" },
  { id: "ai.settings", label: "AI Settings…" },
  { id: "view.files", label: "Files" },
  { id: "view.structure", label: "Structure" },
  { id: "view.toggleExplorer", label: "Database Tool Window", nativeLabel: "Show / Hide Database Explorer" },
  { id: "view.toggleResults", label: "Services", nativeLabel: "Show / Hide Services" },
  {
    id: "view.maximizeEditor",
    label: "Maximize Editor",
    nativeLabel: "Hide All Tool Windows",
    keys: [chord("f12", { ctrl: true, shift: true, native: true })],
  },
  { id: "view.toggleTheme", label: "Dark Theme", nativeLabel: "Switch Color Theme" },
  {
    id: "view.editorZoomIn",
    label: "Increase Font Size",
    nativeLabel: "Increase Editor Font Size",
    keys: [chord("=", { mod: true, via: "native", native: true })],
  },
  {
    id: "view.editorZoomOut",
    label: "Decrease Font Size",
    nativeLabel: "Decrease Editor Font Size",
    keys: [chord("-", { mod: true, via: "native", native: true })],
  },
  {
    id: "view.editorZoomReset",
    label: "Reset Font Size",
    nativeLabel: "Reset Editor Font Size",
    keys: [chord("0", { mod: true, via: "native", native: true })],
  },
  {
    id: "navigate.declaration",
    label: "Go to Declaration",
    keys: [{ key: "b", code: "KeyB", mod: true, alt: false, shift: false, native: true }],
  },
  {
    id: "navigate.selectInDatabase",
    label: "Select in Database Explorer",
    keys: [{ key: "b", code: "KeyB", alt: true, shift: true, mod: false, native: true }],
  },
  { id: "navigate.findUsages", label: "Find Usages", keys: [chord("f7", { alt: true, native: true })] },
  // Before the tab moves: with Shift, a layout whose bracket keys keep their character still goes back.
  { id: "navigate.back", label: "Back", keys: [chord("[", { mod: true, alt: false, native: true })] },
  { id: "navigate.forward", label: "Forward", keys: [chord("]", { mod: true, alt: false, native: true })] },
  {
    id: "navigate.gotoLine",
    label: "Line:Column…",
    when: "activeTab",
    keys: [chord("l", { mod: true, alt: false, shift: false, native: true })],
  },
  { id: "navigate.findAction", label: "Find Action…", keys: [chord("a", { mod: true, shift: true, native: true })] },
  { id: "navigate.focusEditor", label: "Jump to Query Console" },
  { id: "navigate.focusExplorer", label: "Jump to Database Explorer" },
  {
    id: "navigate.nextTab",
    label: "Next Editor Tab",
    nativeLabel: "Next Query Tab",
    windowLabel: "Next Tab",
    keys: [
      // WebKitGTK names Ctrl+Shift+Tab "Unidentified" (the key is ISO_Left_Tab): the physical key decides.
      { key: "tab", code: "Tab", ctrl: true, shift: false, native: true },
      { code: "BracketRight", mod: true, shift: true },
      chord("arrowright", { control: true, alt: false }),
      chord("arrowright", { alt: true, mod: false }),
    ],
  },
  {
    id: "navigate.previousTab",
    label: "Previous Editor Tab",
    nativeLabel: "Previous Query Tab",
    windowLabel: "Previous Tab",
    keys: [
      { key: "tab", code: "Tab", ctrl: true, shift: true, native: true },
      { code: "BracketLeft", mod: true, shift: true },
      chord("arrowleft", { control: true, alt: false }),
      chord("arrowleft", { alt: true, mod: false }),
    ],
  },
  { id: "query.assistant", label: "Build Query with Local AI…" },
  { id: "query.explain", label: "Explain SQL with Local AI…" },
  { id: "query.modify", label: "Modify SQL with Local AI…" },
  { id: "query.fix", label: "Fix SQL Error with Local AI…" },
  {
    id: "run.statement",
    label: "Execute",
    nativeLabel: "Execute Statement",
    keys: [chord("enter", { mod: true, alt: false, shift: false, native: true })],
  },
  {
    id: "run.all",
    label: "Execute All",
    nativeLabel: "Execute All Statements",
    keys: [chord("enter", { mod: true, alt: false, shift: true, native: true })],
  },
  { id: "run.explain", label: "Explain Plan", keys: [chord("enter", { mod: true, alt: true, native: true })] },
  { id: "run.analyze", label: "Analyze Query…" },
  {
    id: "run.cancel",
    label: "Stop",
    nativeLabel: "Stop Execution",
    when: "statementRunning",
    keys: [chord(".", { mod: true, native: true })],
  },
  { id: "grid.submit", label: "Submit Grid Changes" },
  { id: "grid.commit", label: "Submit and Commit" },
  { id: "grid.rollback", label: "Roll Back" },
  {
    id: "tools.refreshSchema",
    label: "Refresh Database",
    nativeLabel: "Refresh Data Source",
    when: "canRefresh",
    keys: [chord("r", { mod: true, shift: true, native: true })],
  },
  { id: "tools.disconnect", label: "Deactivate Data Source", when: "canDisconnect" },
  { id: "file.closeOtherTabs", label: "Close Other Tabs" },
  { id: "file.closeAllTabs", label: "Close All Tabs" },
  { id: "file.closeUnpinnedTabs", label: "Close All but Pinned" },
  { id: "file.closeUnmodifiedTabs", label: "Close Unmodified Tabs" },
  { id: "file.closeTabsLeft", label: "Close Tabs to the Left" },
  { id: "file.closeTabsRight", label: "Close Tabs to the Right" },
  { id: "file.pinTab", label: "Pin Active Tab" },
  { id: "file.reopenTab", label: "Reopen Closed Tab", keys: [chord("t", { mod: true, shift: true, native: true })] },
  { id: "help.checkUpdates", label: "Check for Updates…" },
  { id: "help.shortcuts", label: "Keyboard Shortcuts" },
  { id: "help.documentation", label: "Getting Started" },
  { id: "help.diagnostics", label: "Support Diagnostics…" },
  { id: "help.about", label: "About Sorvel" },
  // Ids sent by the window's own buttons and menus, outside the application menu.
  { id: "file.quit" },
  { id: "run.choose" },
  { id: "tools.chooseSource", when: "editableTab" },
  { id: "view.autoResults" },
  { id: "view.toggleServiceTree" },
  { id: "ai.toggleInline" },
] as const satisfies readonly CommandSpec[];

export type CommandId = (typeof COMMANDS)[number]["id"];

/** The table as plain records, each id one of the table's. */
export const COMMAND_SPECS: readonly (CommandSpec & { readonly id: CommandId })[] = COMMANDS;

const BY_ID: ReadonlyMap<string, CommandSpec> = new Map(COMMAND_SPECS.map((command) => [command.id, command]));

export function isCommandId(id: string): id is CommandId {
  return BY_ID.has(id);
}

export function commandSpec(id: CommandId): CommandSpec {
  return BY_ID.get(id)!;
}

const KEY_NAMES: Readonly<Record<string, string>> = {
  " ": "Space",
  enter: "Enter",
  tab: "Tab",
  arrowleft: "Left",
  arrowright: "Right",
};
const CODE_NAMES: Readonly<Record<string, string>> = { BracketLeft: "[", BracketRight: "]" };

function keyName(chord: Chord): string {
  if (chord.key === undefined) return CODE_NAMES[chord.code ?? ""] ?? chord.code ?? "";
  return KEY_NAMES[chord.key] ?? chord.key.toUpperCase();
}

/** The chord as the page menus show it: "Ctrl+Shift+S". */
export function chordText(chord: Chord): string {
  const held = [chord.mod || chord.control || chord.ctrl ? "Ctrl" : "", chord.alt ? "Alt" : "", chord.shift ? "Shift" : ""];
  return [...held.filter(Boolean), keyName(chord)].join("+");
}

/** The chord in the native menubar's accelerator syntax: "CmdOrCtrl+Shift+S". */
export function acceleratorText(chord: Chord): string {
  const control = chord.mod ? "CmdOrCtrl" : chord.control || chord.ctrl ? "Ctrl" : "";
  const held = [control, chord.alt ? "Alt" : "", chord.shift ? "Shift" : ""];
  return [...held.filter(Boolean), keyName(chord)].join("+");
}

/** The key an entry shows: at the command's second place (under Window) the chord marked for it, else the first. */
export function commandShortcut(id: CommandId, place: "first" | "window" = "first"): string | undefined {
  const keys = commandSpec(id).keys ?? [];
  const shown = place === "window" ? keys.find((chord) => chord.window) ?? keys[0] : keys.find((chord) => !chord.window);
  return shown && chordText(shown);
}

/** The label an entry shows at the command's first or second place in the page menu. */
export function commandLabel(id: CommandId, place: "first" | "window" = "first"): string {
  const spec = commandSpec(id);
  return (place === "window" ? spec.windowLabel : undefined) ?? spec.label ?? id;
}

/** The command's page keys as an open menu's keybinding rule: "f1 control+j". */
export function commandKeybinding(id: CommandId): string {
  return (commandSpec(id).keys ?? [])
    .filter((chord) => chord.via === undefined)
    .map((chord) => {
      const held = [chord.mod || chord.control || chord.ctrl ? "control" : "", chord.alt ? "alt" : "", chord.shift ? "shift" : ""];
      return [...held.filter(Boolean), chord.key ?? keyName(chord).toLowerCase()].join("+");
    })
    .join(" ");
}

/** The native menu item's accelerator, or none. */
export function nativeAccelerator(id: CommandId): string | null {
  const marked = commandSpec(id).keys?.find((key) => key.native);
  return marked ? acceleratorText(marked) : null;
}
