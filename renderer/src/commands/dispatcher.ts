import { nextFrame } from "../workbench/nextFrame";
import { commands } from "../bridge/commands";
import { runDataSourceCommand } from "../dataSources/dataSourceCommands";
import { pendingChangeCount, type GridDraft } from "../results/drafts";
import type { AppContext } from "../workbench/appContext";
import { dialogOpen } from "../workbench/modal";
import { runEditorCommand } from "./editorCommands";
import { fieldClipboard, isEditableTextField, isTextField, sendPageCommand, sendPageCommandWhenListening } from "./pageCommands";


const MENU_FOCUS = '[role="menu"], [role="menubar"], .action-menu, .find-action-popup';
const CLIPBOARD_IDS = new Set(["edit.cut", "edit.copy", "edit.paste", "edit.selectAll"]);
const CHAT_IGNORED = new Set([
  "edit.find", "edit.replace", "navigate.gotoLine", "navigate.declaration", "navigate.findUsages", "navigate.selectInDatabase",
]);
const MIN_ZOOM = 10;
const MAX_ZOOM = 22;
const DEFAULT_ZOOM = 13;

/** The element a command acts on: the focus, or the last content focus while a menu has it. */
function commandTarget(app: AppContext): Element | null {
  const focused = document.activeElement;
  if (isTextField(focused)) return focused;
  if (focused?.closest(MENU_FOCUS)) return app.workspace.layout.lastContentFocus.current?.element ?? null;
  return focused;
}

function inside(target: Element | null, selector: string): boolean {
  return Boolean(target?.closest(selector));
}

/** Menu ids of an editable grid's own actions, with the action the grid runs for each. */
const GRID_ACTIONS: ReadonlyMap<string, string> = new Map([
  ["grid.submit", "submit"],
  ["grid.commit", "commit"],
  ["grid.rollback", "rollback"],
]);
const NEW_OBJECT_IDS: ReadonlySet<string> = new Set(["schema.newTable", "schema.newView", "schema.newSchema"]);

/** Every command id of the window ends here, whatever its source. */
export function dispatchCommand(id: string, fromMenu: boolean, app: AppContext): void {
  const { workspace } = app;
  const target = commandTarget(app);
  workspace.layout.navigationInteraction.current += 1;
  const workbench = workspace.layout.workbench.current;

  if (id === "edit.undo" || id === "edit.redo") {
    if (!target || !workbench?.contains(target)) return;
    if (isEditableTextField(target)) {
      target.focus({ preventScroll: true });
      document.execCommand(id === "edit.undo" ? "undo" : "redo");
      return;
    }
  }
  if (workspace.results.foregroundResultExports.current.size > 0) return;
  if (id === "file.quit") {
    void commands.requestQuit().then((result) => {
      if (!result.ok) workspace.dialogs.setStatusError(result.error.message);
    });
    return;
  }
  if (dialogOpen(workspace, app.projectScope.navigation.state)) return;
  if (inside(target, ".assistant-chat")) {
    if (id === "run.statement") {
      target?.closest(".assistant-chat")?.querySelector<HTMLFormElement>(".assistant-form")?.requestSubmit();
      return;
    }
    if (id.startsWith("run.") || id.startsWith("code.") || CHAT_IGNORED.has(id)) return;
  }
  if (!app.projectScope.ready || app.projectScope.projects.locked || workspace.projects.closingRef.current) return;

  workspace.dialogs.setContextMenu(null);
  const fromMenuFocus = fromMenu || inside(document.activeElement, MENU_FOCUS);
  if ((id.startsWith("edit.") || id === "run.statement" || GRID_ACTIONS.has(id)) && fromMenuFocus) {
    const last = workspace.layout.lastContentFocus.current?.element;
    if (last?.isConnected) last.focus({ preventScroll: true });
  }
  const focused = document.activeElement;
  if (isTextField(focused) && CLIPBOARD_IDS.has(id) && (!inside(focused, ".editable-results") || id === "edit.cut")) {
    void fieldClipboard(id, focused, app);
    return;
  }
  if (id.startsWith("edit.") && inside(focused, ".explorer-tree")) {
    sendPageCommand("sorvel-explorer-command", id);
    return;
  }
  const gridAction = GRID_ACTIONS.get(id) ?? (id === "run.statement" ? "submit" : null);
  if (GRID_ACTIONS.has(id) || ((id === "run.statement" || id.startsWith("edit.")) && inside(focused, ".editable-results"))) {
    if (sendPageCommand("sorvel-grid-command", gridAction ?? id)) return;
    if (GRID_ACTIONS.has(id)) {
      finishGridWork(id, app);
      return;
    }
  }
  if (NEW_OBJECT_IDS.has(id)) {
    // The explorer writes the template for its selected schema; shown again first if it was hidden.
    if (sendPageCommand("sorvel-explorer-command", id)) return;
    workspace.layout.layout.revealSidebar("database");
    sendPageCommandWhenListening("sorvel-explorer-command", id);
    return;
  }
  runAction(id, app, target);
}

/**
 * A grid action from a menu while no editable grid has the focus: the session's transaction is finished as the
 * session bar's buttons do, and Submit sends the shown result's draft.
 */
function finishGridWork(id: string, app: AppContext): void {
  const { resultActions, workspace } = app;
  if (id !== "grid.submit") {
    void resultActions.finishGridTransaction(id === "grid.commit");
    return;
  }
  const tab = workspace.editor.active;
  if (!tab) return;
  const selection = workspace.results.resultSelectionsRef.current[tab.id];
  const statement = selection?.output ? undefined : tab.result?.statements[selection?.index ?? 0];
  const draft = statement?.edit ? (workspace.sessions.databaseSession.drafts.current.get(statement.edit.token) as GridDraft | undefined) : undefined;
  if (statement && draft && pendingChangeCount(draft) > 0) void resultActions.submitGridDraft(tab.id, statement, draft);
}

function runAction(id: string, app: AppContext, target: Element | null): void {
  const { workspace } = app;
  const { layout } = workspace.layout;
  const { dialogs, preferences } = workspace;
  dialogs.setStatusError("");
  if (runDataSourceCommand(id, app)) return;
  if (runEditorCommand(id, app, target)) return;
  switch (id) {
    case "view.database":
    case "view.history":
      layout.revealSidebar(id === "view.database" ? "database" : "history");
      return;
    case "view.toggleExplorer":
      layout.revealSidebar(layout.sidebar, true);
      return;
    case "view.ai":
    case "view.files":
    case "view.structure":
      layout.toggleRightPane(id.slice("view.".length) as "ai" | "files" | "structure");
      return;
    case "view.toggleResults":
      layout.chooseServicesVisibility(!layout.resultsVisible, app.projectScope.currentProject?.id);
      return;
    case "view.autoResults":
      layout.chooseServicesVisibility(null, app.projectScope.currentProject?.id);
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
    case "view.editorZoomIn":
      preferences.setEditorFontSize((size) => Math.min(MAX_ZOOM, size + 1));
      return;
    case "view.editorZoomOut":
      preferences.setEditorFontSize((size) => Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, size - 1)));
      return;
    case "view.editorZoomReset":
      preferences.setEditorFontSize(DEFAULT_ZOOM);
      return;
    case "file.newQuery":
      app.projectScope.addTab();
      return;
    case "navigate.declaration":
    case "navigate.findUsages":
    case "code.documentation":
    case "navigate.selectInDatabase": {
      const modes = { "navigate.declaration": "declaration", "navigate.findUsages": "usages", "code.documentation": "documentation" } as const;
      const mode = id === "navigate.selectInDatabase" ? "declaration" : modes[id];
      app.projectScope.navigation.showSqlSymbol(mode, id === "navigate.selectInDatabase", target);
      return;
    }
    case "navigate.back":
    case "navigate.forward":
      app.projectScope.navigation.controller.navigateHistory(id === "navigate.back" ? "back" : "forward");
      return;
    case "file.newSql":
      app.projectScope.addTab("");
      return;
    case "file.newProject":
    case "file.renameProject":
      if (app.projectScope.projectBusy) return;
      workspace.projects.setProjectDialog(id === "file.newProject" ? "new" : "rename");
      return;
    case "file.removeProject":
      if (app.projectScope.projectBusy || (app.projectScope.workspace?.projects.length ?? 0) < 2) return;
      workspace.projects.setProjectDialog("remove");
      return;
    case "file.importProject":
    case "file.exportProject":
      if (app.projectScope.projectBusy || !app.projectScope.currentProject) return;
      workspace.projects.setProjectTransfer(id === "file.importProject" ? "import" : "export");
      return;
    case "file.openProject":
    case "file.openProjectWindow":
      if (app.projectScope.projectBusy) return;
      workspace.projects.setProjectWindowMode(id === "file.openProjectWindow");
      workspace.projects.setProjectsOpen(true);
      return;
    case "file.backupDatabase":
    case "file.restoreDatabase":
    case "file.exportDdl": {
      const sourceId = workspace.sources.selectedSourceId ?? workspace.sessions.profileId;
      if (!sourceId) return;
      if (id === "file.exportDdl") app.databaseTools.openDdlExport(sourceId);
      else app.databaseTools.openPgTool(id === "file.backupDatabase" ? "backup" : "restore", sourceId);
      return;
    }
    case "tools.tableDesigner":
    case "tools.compareSchemas":
    case "tools.serverActivity": {
      const sourceId = workspace.sources.selectedSourceId ?? workspace.sessions.profileId;
      if (!sourceId) return;
      if (id === "tools.serverActivity") app.databaseTools.openServerMonitor(sourceId);
      else app.databaseTools.openSchemaTools(id === "tools.tableDesigner" ? "design" : "compare", sourceId);
      return;
    }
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
      void app.projectScope.updates.check();
      return;
    case "help.diagnostics":
      dialogs.setDiagnosticsOpen(true);
      return;
    case "help.documentation":
      dialogs.setGettingStartedOpen(true);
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
