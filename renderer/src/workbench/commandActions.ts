// What each command id does once the dispatcher has let it through: the editor, tabs, query, data-source, project,
// view and dialog actions, one row per id of the command table. Whether an id applies at all is the dispatcher's
// decision, not repeated here.

import type { EditorCommand } from "../editor/SqlEditor";
import type { TabGroup } from "../editor/tabsModel";
import { DEFAULT_PREFERENCES } from "../preferences/preferences";
import { pendingChangeCount, type GridDraft } from "../records/drafts";
import type { AppContext } from "./appContext";
import { nextFrame } from "../common/nextFrame";
import { toolWindowOf } from "./toolWindows";
import type { ToolKind } from "./commandFacts";
import { sendPageCommand, sendPageCommandWhenListening } from "../ui/pageCommands";
import type { CommandId } from "../ui/commands";

const EDITOR_COMMANDS = {
  "edit.undo": "undo",
  "edit.redo": "redo",
  "edit.find": "find",
  "edit.replace": "replace",
  "edit.selectAll": "selectAll",
  "code.format": "format",
  "code.toggleComment": "comment",
  "code.fold": "fold",
  "code.unfold": "unfold",
  "code.foldAll": "foldAll",
  "code.unfoldAll": "unfoldAll",
} as const satisfies Readonly<Record<string, EditorCommand>>;

const TAB_GROUPS = {
  "file.closeOtherTabs": "other",
  "file.closeAllTabs": "all",
  "file.closeUnpinnedTabs": "unpinned",
  "file.closeUnmodifiedTabs": "unmodified",
  "file.closeTabsLeft": "left",
  "file.closeTabsRight": "right",
} as const satisfies Readonly<Record<string, TabGroup>>;

const SYMBOL_MODES = {
  "navigate.declaration": "declaration",
  "navigate.selectInDatabase": "declaration",
  "navigate.findUsages": "usages",
  "code.documentation": "documentation",
} as const;

/** The ids that open a tool for the window's data source; the dispatcher finds the source first. */
export const TOOL_COMMANDS = {
  "file.backupDatabase": "backup",
  "file.restoreDatabase": "restore",
  "file.exportDdl": "ddlExport",
  "tools.tableDesigner": "tableDesigner",
  "tools.compareSchemas": "compareSchemas",
  "tools.serverActivity": "serverActivity",
} as const satisfies Readonly<Record<string, ToolKind>>;

export function openTool(tool: ToolKind, sourceId: string, app: AppContext): void {
  const tools = app.databaseTools;
  switch (tool) {
    case "backup":
    case "restore":
      tools.openPgTool(tool, sourceId);
      return;
    case "ddlExport":
      tools.openDdlExport(sourceId);
      return;
    case "tableDesigner":
      tools.openSchemaTools("design", sourceId);
      return;
    case "compareSchemas":
      tools.openSchemaCompare(sourceId);
      return;
    case "serverActivity":
      tools.openServerMonitor(sourceId);
  }
}

/** Submit while no grid took it: the shown result's local draft is sent, as the grid's own Submit would. */
export function submitShownDraft(app: AppContext): void {
  const { resultActions, workspace } = app;
  const tab = workspace.editor.active;
  if (!tab) return;
  const selection = workspace.results.resultSelectionsRef.current[tab.id];
  const statement = selection?.output ? undefined : tab.result?.statements[selection?.index ?? 0];
  const draft = statement?.edit ? (workspace.sessions.databaseSession.drafts.current.get(statement.edit.token) as GridDraft | undefined) : undefined;
  if (statement && draft && pendingChangeCount(draft) > 0) void resultActions.submitGridDraft(tab.id, statement, draft);
}


/** Ids that never reach an action: a tool opens for the window's source, the grid submits, the application quits. */
type RoutedId = keyof typeof TOOL_COMMANDS | "grid.submit" | "file.quit";
export type ActionId = Exclude<CommandId, RoutedId>;

type Action = (app: AppContext, id: ActionId, target: Element | null) => void;

const editorCommand: Action = (app, id) => app.workspace.editor.editor.current?.command(EDITOR_COMMANDS[id as keyof typeof EDITOR_COMMANDS]);
const closeTabGroup: Action = (app, id) => void app.editorTabs.closeTabGroup(TAB_GROUPS[id as keyof typeof TAB_GROUPS]);
const showSymbol: Action = (app, id, target) =>
  app.projectScope.navigation.showSqlSymbol(SYMBOL_MODES[id as keyof typeof SYMBOL_MODES], id === "navigate.selectInDatabase", target);
const toggleToolWindow: Action = (app, id) => {
  const tool = toolWindowOf(id);
  if (tool) app.workspace.layout.layout.toggleRightPane(tool.id);
};
const revealSidebar: Action = (app, id) => app.workspace.layout.layout.revealSidebar(id === "view.database" ? "database" : "history");
// The font size stays within the preferences' own range, which setting it enforces.
const zoomEditor: Action = (app, id) => app.workspace.preferences.setEditorFontSize((size) => size + (id === "view.editorZoomIn" ? 1 : -1));
// The explorer writes the template for its selected schema; shown again first if it was hidden.
const newSchemaObject: Action = (app, id) => {
  if (sendPageCommand("sorvel-explorer-command", id)) return;
  app.workspace.layout.layout.revealSidebar("database");
  sendPageCommandWhenListening("sorvel-explorer-command", id);
};
// A focused grid finishes its own edits first; else the session's transaction ends as the session bar does.
const finishGrid: Action = (app, id) => {
  if (sendPageCommand("sorvel-grid-command", id.slice("grid.".length))) return;
  void app.resultActions.finishGridTransaction(id === "grid.commit");
};
const openProjects: Action = (app, id) => {
  app.workspace.projects.setProjectWindowMode(id === "file.openProjectWindow");
  app.workspace.projects.setProjectsOpen(true);
};
const openAssistant: Action = (app, id) =>
  void app.sqlAssistant.openAssistant(id === "query.assistant" ? "generate" : (id.slice("query.".length) as "explain" | "fix" | "modify"));

/** What each id does, one row per id of the command table that reaches an action. */
const ACTIONS: { readonly [id in ActionId]: Action } = {
  "edit.undo": editorCommand,
  "edit.redo": editorCommand,
  "edit.find": editorCommand,
  "edit.replace": editorCommand,
  "edit.selectAll": editorCommand,
  "code.format": editorCommand,
  "code.toggleComment": editorCommand,
  "code.fold": editorCommand,
  "code.unfold": editorCommand,
  "code.foldAll": editorCommand,
  "code.unfoldAll": editorCommand,
  "edit.copy": (app) => {
    const editor = app.workspace.editor.editor.current;
    if (editor) void app.copyText(editor.clipboardText());
  },
  "edit.cut": (app) => void app.workspace.editor.editor.current?.cutToClipboard(app.copyText),
  "edit.paste": (app) => void app.workspace.editor.editor.current?.pasteFromClipboard(app.readText).catch(() => undefined),
  "code.complete": (app) => app.workspace.editor.editor.current?.complete(false),
  "code.completeSmart": (app) => app.workspace.editor.editor.current?.complete(true),
  "code.completionSettings": (app) => app.workspace.assistant.setCompletionSettingsOpen(true),
  "code.documentation": showSymbol,
  "run.statement": (app) => app.queryActions.run("statement"),
  "run.all": (app) => app.queryActions.run("all"),
  "run.explain": (app) => app.queryActions.explain(false),
  "run.analyze": (app) => app.queryActions.explain(true),
  "run.choose": (app) => app.queryActions.chooseExecution(),
  "run.cancel": (app) => void app.queryExecution.cancel(),
  "navigate.gotoLine": (app) => {
    const { cursor } = app.workspace.editor;
    app.workspace.dialogs.setGotoPosition(`${cursor.line}:${cursor.column}`);
  },
  "navigate.declaration": showSymbol,
  "navigate.findUsages": showSymbol,
  "navigate.selectInDatabase": showSymbol,
  "navigate.back": (app) => app.projectScope.navigation.controller.navigateHistory("back"),
  "navigate.forward": (app) => app.projectScope.navigation.controller.navigateHistory("forward"),
  "navigate.findAction": (app) => app.workspace.dialogs.setFindAction(true),
  "navigate.nextTab": (app) => app.nextQuery(1),
  "navigate.previousTab": (app) => app.nextQuery(-1),
  "navigate.focusEditor": (app) =>
    app.workspace.layout.layout.workbench.current?.querySelector<HTMLElement>("#sql-editor-panel")?.focus({ preventScroll: true }),
  "navigate.focusExplorer": (app) => {
    const { layout } = app.workspace.layout;
    layout.revealSidebar("database");
    nextFrame(() => {
      const tree = layout.workbench.current?.querySelector(".explorer-tree");
      const item = tree?.querySelector<HTMLElement>('[aria-selected="true"]') ?? tree?.querySelector<HTMLElement>('[role="treeitem"]');
      (item ?? tree?.closest<HTMLElement>(".sidebar"))?.focus({ preventScroll: true });
    });
  },
  "file.newQuery": (app) => app.projectScope.addTab(),
  "file.newSql": (app) => app.projectScope.addTab(""),
  "file.newSession": (app) => app.projectScope.addTab(undefined, undefined, undefined, true),
  "schema.newTable": newSchemaObject,
  "schema.newView": newSchemaObject,
  "schema.newSchema": newSchemaObject,
  "file.closeTab": (app) => {
    const active = app.workspace.editor.active;
    if (active) void app.editorTabs.closeTab(active.id);
  },
  "file.closeOtherTabs": closeTabGroup,
  "file.closeAllTabs": closeTabGroup,
  "file.closeUnpinnedTabs": closeTabGroup,
  "file.closeUnmodifiedTabs": closeTabGroup,
  "file.closeTabsLeft": closeTabGroup,
  "file.closeTabsRight": closeTabGroup,
  "file.pinTab": (app) => app.editorTabs.pinTab(),
  "file.reopenTab": (app) => app.editorTabs.reopenTab(),
  "file.openSql": (app) => void app.editorTabs.openSqlFile(),
  "file.saveSql": (app) => void app.editorTabs.saveSqlFile(app.workspace.editor.active?.id ?? null, false),
  "file.saveSqlAs": (app) => void app.editorTabs.saveSqlFile(app.workspace.editor.active?.id ?? null, true),
  "file.newProject": (app) => app.workspace.projects.setProjectDialog("new"),
  "file.renameProject": (app) => app.workspace.projects.setProjectDialog("rename"),
  "file.removeProject": (app) => app.workspace.projects.setProjectDialog("remove"),
  "file.importProject": (app) => app.workspace.projects.setProjectTransfer("import"),
  "file.exportProject": (app) => app.workspace.projects.setProjectTransfer("export"),
  "file.openProject": openProjects,
  "file.openProjectWindow": openProjects,
  "file.newConnection": (app) => app.dataSources.openGettingStartedSource("general"),
  "tools.dataSources": (app) => void app.dataSources.manage(),
  "tools.chooseSource": (app) => app.workspace.dialogs.setSourceMenu(true),
  "tools.refreshSchema": (app) => {
    const selected = app.workspace.sources.selectedSourceId;
    if (selected) void app.dataSources.introspectSource(selected, true);
    else void app.dataSources.refreshSchema(null);
  },
  "tools.disconnect": (app) => void app.dataSources.disconnect(),
  "grid.commit": finishGrid,
  "grid.rollback": finishGrid,
  "view.database": revealSidebar,
  "view.history": revealSidebar,
  "view.ai": toggleToolWindow,
  "view.files": toggleToolWindow,
  "view.structure": toggleToolWindow,
  "view.toggleExplorer": (app) => {
    const { layout } = app.workspace.layout;
    layout.revealSidebar(layout.sidebar, true);
  },
  "view.toggleResults": (app) => {
    const { layout } = app.workspace.layout;
    layout.chooseServicesVisibility(!layout.resultsVisible, app.projectScope.currentProject?.id);
  },
  "view.autoResults": (app) => app.workspace.layout.layout.chooseServicesVisibility(null, app.projectScope.currentProject?.id),
  "view.toggleServiceTree": (app) => {
    const { layout } = app.workspace.layout;
    layout.setServicesTreeVisible(!layout.servicesTreeVisible);
  },
  "view.maximizeEditor": (app) => {
    const { layout } = app.workspace.layout;
    layout.toggleMaximized();
    layout.focusPaneControl("#sql-editor-panel");
  },
  "view.toggleTheme": (app) => {
    const { preferences } = app.workspace;
    preferences.setTheme(preferences.theme === "dark" ? "light" : "dark");
  },
  "view.editorZoomIn": zoomEditor,
  "view.editorZoomOut": zoomEditor,
  "view.editorZoomReset": (app) => app.workspace.preferences.setEditorFontSize(DEFAULT_PREFERENCES.editorFontSize),
  "help.checkUpdates": (app) => void app.projectScope.updates.check(),
  "help.diagnostics": (app) => app.workspace.dialogs.setDiagnosticsOpen(true),
  "help.documentation": (app) => app.workspace.dialogs.setGettingStartedOpen(true),
  "help.about": (app) => app.workspace.dialogs.setAbout(true),
  "help.shortcuts": (app) => app.workspace.dialogs.setHelp(!app.workspace.dialogs.help),
  "app.preferences": (app) => app.workspace.preferences.setPreferencesOpen(true),
  "query.assistant": openAssistant,
  "query.explain": openAssistant,
  "query.fix": openAssistant,
  "query.modify": openAssistant,
  "ai.toggleInline": (app) => app.sqlAssistant.ai.setInlineEnabled(!app.sqlAssistant.ai.inlineEnabled),
  "ai.settings": (app) => app.workspace.assistant.setAiSettingsOpen(true),
};

/** Runs the action of an id the dispatcher let through. */
export function runAction(id: string, app: AppContext, target: Element | null): void {
  const action = (ACTIONS as Readonly<Record<string, Action>>)[id];
  // Every id the menus and shortcuts send has a row; another is a programming error, not the user's.
  if (action) action(app, id as ActionId, target);
  else console.error(`Sorvel: no handler for the command "${id}".`);
}
