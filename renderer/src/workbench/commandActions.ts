// What each command id does once the dispatcher has let it through: the editor, tabs, query, data-source, project,
// view and dialog actions. Whether an id applies at all is the dispatcher's decision, not repeated here.

import type { EditorCommand } from "../editor/SqlEditor";
import type { TabGroup } from "../editor/tabsModel";
import { DEFAULT_PREFERENCES } from "../preferences/preferences";
import { pendingChangeCount, type GridDraft } from "../records/drafts";
import type { AppContext } from "./appContext";
import { nextFrame } from "../common/nextFrame";
import { toolWindowOf } from "./toolWindows";
import type { ToolKind } from "./commandFacts";
import { sendPageCommand, sendPageCommandWhenListening } from "../ui/pageCommands";

const EDITOR_COMMANDS: Readonly<Record<string, EditorCommand>> = {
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
};

const TAB_GROUPS: Readonly<Record<string, TabGroup>> = {
  "file.closeOtherTabs": "other",
  "file.closeAllTabs": "all",
  "file.closeUnpinnedTabs": "unpinned",
  "file.closeUnmodifiedTabs": "unmodified",
  "file.closeTabsLeft": "left",
  "file.closeTabsRight": "right",
};

const SYMBOL_MODES = {
  "navigate.declaration": "declaration",
  "navigate.selectInDatabase": "declaration",
  "navigate.findUsages": "usages",
  "code.documentation": "documentation",
} as const;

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

/** Runs an id of the editor, the tabs, the queries or the data sources; false for any other id. */
function runEditingAction(id: string, app: AppContext): boolean {
  const { workspace, dataSources } = app;
  const { editor: editorGroup, sources, dialogs } = workspace;
  const editor = editorGroup.editor.current;
  const active = editorGroup.active;
  if (id in EDITOR_COMMANDS) {
    editor?.command(EDITOR_COMMANDS[id]);
    return true;
  }
  if (id in TAB_GROUPS) {
    void app.editorTabs.closeTabGroup(TAB_GROUPS[id]);
    return true;
  }
  switch (id) {
    case "edit.copy":
      if (editor) void app.copyText(editor.clipboardText());
      return true;
    case "edit.cut":
      if (editor) void editor.cutToClipboard(app.copyText);
      return true;
    case "edit.paste":
      if (editor) void editor.pasteFromClipboard(app.readText).catch(() => undefined);
      return true;
    case "code.complete":
    case "code.completeSmart":
      editor?.complete(id === "code.completeSmart");
      return true;
    case "run.statement":
    case "run.all":
      app.queryActions.run(id === "run.all" ? "all" : "statement");
      return true;
    case "run.explain":
    case "run.analyze":
      app.queryActions.explain(id === "run.analyze");
      return true;
    case "run.choose":
      app.queryActions.chooseExecution();
      return true;
    case "run.cancel":
      void app.queryExecution.cancel();
      return true;
    case "navigate.gotoLine":
      dialogs.setGotoPosition(`${editorGroup.cursor.line}:${editorGroup.cursor.column}`);
      return true;
    case "file.newSession":
      app.projectScope.addTab(undefined, undefined, undefined, true);
      return true;
    case "file.closeTab":
      if (active) void app.editorTabs.closeTab(active.id);
      return true;
    case "file.pinTab":
      app.editorTabs.pinTab();
      return true;
    case "file.reopenTab":
      app.editorTabs.reopenTab();
      return true;
    case "file.openSql":
      void app.editorTabs.openSqlFile();
      return true;
    case "file.saveSql":
    case "file.saveSqlAs":
      void app.editorTabs.saveSqlFile(active?.id ?? null, id === "file.saveSqlAs");
      return true;
    case "tools.dataSources":
      void dataSources.manage();
      return true;
    case "file.newConnection":
      dataSources.openGettingStartedSource("general");
      return true;
    case "tools.chooseSource":
      dialogs.setSourceMenu(true);
      return true;
    case "tools.refreshSchema":
      if (sources.selectedSourceId) void dataSources.introspectSource(sources.selectedSourceId, true);
      else void dataSources.refreshSchema(null);
      return true;
    case "tools.disconnect":
      void dataSources.disconnect();
      return true;
  }
  return false;
}

/** Runs an id of the window: its projects, panes, view, dialogs and help. */
export function runAction(id: string, app: AppContext, target: Element | null): void {
  if (runEditingAction(id, app)) return;
  const { workspace, projectScope } = app;
  const { layout } = workspace.layout;
  const { dialogs, preferences, projects } = workspace;
  const tool = toolWindowOf(id);
  if (tool) {
    layout.toggleRightPane(tool.id);
    return;
  }
  switch (id) {
    case "view.database":
    case "view.history":
      layout.revealSidebar(id === "view.database" ? "database" : "history");
      return;
    case "view.toggleExplorer":
      layout.revealSidebar(layout.sidebar, true);
      return;
    case "view.toggleResults":
      layout.chooseServicesVisibility(!layout.resultsVisible, projectScope.currentProject?.id);
      return;
    case "view.autoResults":
      layout.chooseServicesVisibility(null, projectScope.currentProject?.id);
      return;
    case "view.toggleServiceTree":
      layout.setServicesTreeVisible(!layout.servicesTreeVisible);
      return;
    case "view.maximizeEditor":
      layout.toggleMaximized();
      layout.focusPaneControl("#sql-editor-panel");
      return;
    case "view.toggleTheme":
      preferences.setTheme(preferences.theme === "dark" ? "light" : "dark");
      return;
    // The font size stays within the preferences' own range, which setting it enforces.
    case "view.editorZoomIn":
    case "view.editorZoomOut":
      preferences.setEditorFontSize((size) => size + (id === "view.editorZoomIn" ? 1 : -1));
      return;
    case "view.editorZoomReset":
      preferences.setEditorFontSize(DEFAULT_PREFERENCES.editorFontSize);
      return;
    case "file.newQuery":
      projectScope.addTab();
      return;
    case "file.newSql":
      projectScope.addTab("");
      return;
    case "schema.newTable":
    case "schema.newView":
    case "schema.newSchema":
      // The explorer writes the template for its selected schema; shown again first if it was hidden.
      if (sendPageCommand("sorvel-explorer-command", id)) return;
      layout.revealSidebar("database");
      sendPageCommandWhenListening("sorvel-explorer-command", id);
      return;
    case "navigate.declaration":
    case "navigate.findUsages":
    case "code.documentation":
    case "navigate.selectInDatabase":
      projectScope.navigation.showSqlSymbol(SYMBOL_MODES[id], id === "navigate.selectInDatabase", target);
      return;
    case "navigate.back":
    case "navigate.forward":
      projectScope.navigation.controller.navigateHistory(id === "navigate.back" ? "back" : "forward");
      return;
    case "file.newProject":
    case "file.renameProject":
      projects.setProjectDialog(id === "file.newProject" ? "new" : "rename");
      return;
    case "file.removeProject":
      projects.setProjectDialog("remove");
      return;
    case "file.importProject":
    case "file.exportProject":
      projects.setProjectTransfer(id === "file.importProject" ? "import" : "export");
      return;
    case "file.openProject":
    case "file.openProjectWindow":
      projects.setProjectWindowMode(id === "file.openProjectWindow");
      projects.setProjectsOpen(true);
      return;
    case "grid.commit":
    case "grid.rollback":
      // A focused grid finishes its own edits first; else the session's transaction ends as the session bar does.
      if (sendPageCommand("sorvel-grid-command", id.slice("grid.".length))) return;
      void app.resultActions.finishGridTransaction(id === "grid.commit");
      return;
    case "navigate.findAction":
      dialogs.setFindAction(true);
      return;
    case "navigate.nextTab":
    case "navigate.previousTab":
      app.nextQuery(id === "navigate.nextTab" ? 1 : -1);
      return;
    case "navigate.focusEditor":
      layout.workbench.current?.querySelector<HTMLElement>("#sql-editor-panel")?.focus({ preventScroll: true });
      return;
    case "navigate.focusExplorer":
      layout.revealSidebar("database");
      nextFrame(() => {
        const tree = layout.workbench.current?.querySelector(".explorer-tree");
        const item = tree?.querySelector<HTMLElement>('[aria-selected="true"]') ?? tree?.querySelector<HTMLElement>('[role="treeitem"]');
        (item ?? tree?.closest<HTMLElement>(".sidebar"))?.focus({ preventScroll: true });
      });
      return;
    case "help.checkUpdates":
      void projectScope.updates.check();
      return;
    case "help.diagnostics":
      dialogs.setDiagnosticsOpen(true);
      return;
    case "help.documentation":
      dialogs.setGettingStartedOpen(true);
      return;
    case "help.about":
      dialogs.setAbout(true);
      return;
    case "help.shortcuts":
      dialogs.setHelp(!dialogs.help);
      return;
    case "app.preferences":
      preferences.setPreferencesOpen(true);
      return;
    case "query.assistant":
    case "query.explain":
    case "query.fix":
    case "query.modify":
      void app.sqlAssistant.openAssistant(id === "query.assistant" ? "generate" : (id.slice("query.".length) as "explain" | "fix" | "modify"));
      return;
    case "ai.toggleInline":
      app.sqlAssistant.ai.setInlineEnabled(!app.sqlAssistant.ai.inlineEnabled);
      return;
    case "ai.settings":
      workspace.assistant.setAiSettingsOpen(true);
      return;
    case "code.completionSettings":
      workspace.assistant.setCompletionSettingsOpen(true);
      return;
  }
  // Every id the menus and shortcuts send is handled above; another is a programming error, not the user's.
  console.error(`Sorvel: no handler for the command "${id}".`);
}
