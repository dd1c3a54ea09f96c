// What the dispatcher reads of the page and of the window: where a command's target and the focus lie, which dialog
// and popup are open, and the window's busy facts. The dispatcher's rules read nothing else.

import type { AppContext } from "../workbench/appContext";
import type { CommandInput, DialogKind, FocusFacts, PopupFact, WindowFacts } from "./dispatcher";
import { isEditableTextField, isTextField } from "./pageCommands";

const MENU_FOCUS = '[role="menu"], [role="menubar"], .action-menu, .find-action-popup';

/** The elements a command meets: its target, the focused element and the last content element. */
export interface CommandScene {
  target: Element | null;
  focused: Element | null;
  lastContent: HTMLElement | null;
  workbench: HTMLElement | null;
}

const inside = (element: Element | null, selector: string) => Boolean(element?.closest(selector));

export function commandScene(app: AppContext): CommandScene {
  const focused = document.activeElement;
  const last = app.workspace.layout.lastContentFocus.current?.element ?? null;
  // An input or text area is always its own target; from a menu the command acts where the content focus was.
  const target = isTextField(focused) ? focused : inside(focused, MENU_FOCUS) ? last : focused;
  return { target, focused, lastContent: last?.isConnected ? last : null, workbench: app.workspace.layout.workbench.current };
}

function focusFacts(element: Element | null): FocusFacts {
  return { textField: isTextField(element), inGrid: inside(element, ".editable-results"), inExplorer: inside(element, ".explorer-tree") };
}

export function commandInput(id: string, fromMenu: boolean, scene: CommandScene): CommandInput {
  const { target } = scene;
  return {
    id,
    fromMenu,
    focusInMenu: inside(scene.focused, MENU_FOCUS),
    target: {
      inWorkbench: target !== null && Boolean(scene.workbench?.contains(target)),
      editableField: isEditableTextField(target),
      inChat: inside(target, ".assistant-chat"),
      inResults: inside(target, ".results-panel"),
      // Without a target (focus in a menu that no content focus preceded) the editor is what the ids act on.
      inEditor: target === null || inside(target, ".cm-editor"),
    },
    focus: focusFacts(scene.focused),
    lastContent: scene.lastContent ? focusFacts(scene.lastContent) : null,
  };
}

/** The open dialog; while several are open, the one whose rules hold the most ids. */
export function openDialog(app: AppContext): DialogKind | null {
  const { workspace, projectScope, queryActions, sqlAssistant } = app;
  const { dialogs, preferences, assistant, sources, tools, projects, editor } = workspace;
  const open: [boolean, DialogKind][] = [
    // The dialogs that stop a result tab moving or closing come first; then those that hold every id.
    [sources.modal, "dataSources"],
    [sources.sourceCredentials !== null, "passwordPrompt"],
    [dialogs.renameDialog !== null, "rename"],
    [editor.unsavedTab !== null, "unsavedChanges"],
    [projects.projectDialog !== null, "projectDialog"],
    [tools.schemaTool !== null, "schemaTool"],
    [queryActions.executionChooser !== null, "statementChooser"],
    [queryActions.parameterRequest !== null, "parameters"],
    [queryActions.analyzeRequest !== null, "analyzeConfirmation"],
    [projects.projectTransfer !== null, "projectTransfer"],
    [dialogs.gettingStartedOpen, "gettingStarted"],
    [dialogs.diagnosticsOpen, "diagnostics"],
    [assistant.aiSettingsOpen, "aiSettings"],
    [assistant.completionSettingsOpen, "completionSettings"],
    [preferences.preferencesOpen, "preferences"],
    [dialogs.about, "about"],
    [dialogs.findAction, "findAction"],
    [tools.pgTool !== null, "backupRestore"],
    [tools.ddlExport !== null, "ddlExport"],
    [sqlAssistant.assistantContext !== null, "queryAssistant"],
    [dialogs.gotoPosition !== null, "gotoLine"],
    [projectScope.updates.open, "update"],
    [dialogs.recoveryTabId !== null, "recovery"],
  ];
  return open.find(([isOpen]) => isOpen)?.[1] ?? null;
}

/** The open popup: the symbol popups before the menus. */
export function openPopup(app: AppContext): PopupFact | null {
  const { dialogs } = app.workspace;
  const navigation = app.projectScope.navigation.state;
  if (navigation.usagesPopup) return { kind: "usagesPopup" };
  if (navigation.symbolPopup) return { kind: "symbolPopup" };
  if (dialogs.resultMenu) return { kind: "resultMenu", tabId: dialogs.resultMenu.tabId, index: dialogs.resultMenu.index };
  if (dialogs.contextMenu) return { kind: "contextMenu" };
  if (dialogs.tabMenu) return { kind: "tabMenu" };
  if (dialogs.sourceMenu) return { kind: "sourceMenu" };
  return null;
}

export function windowFacts(app: AppContext): WindowFacts {
  const { workspace, projectScope } = app;
  const { editor, results, sources, sessions, projects } = workspace;
  const session = sessions.databaseSession;
  const active = editor.active;
  return {
    ready: projectScope.ready,
    projectsLocked: projectScope.projects.locked,
    closing: projects.closingRef.current,
    dialog: openDialog(app),
    popup: openPopup(app),
    foregroundExport: results.foregroundResultExports.current.size > 0,
    gridBusy: results.gridBusy,
    pageBusy: results.pageBusy,
    statementRunning: session.running !== null,
    refreshing: session.refreshing,
    connecting: session.connecting,
    connected: Boolean(session.connection),
    tabClosing: editor.pendingClose.current,
    sourceSaving: sources.sourceMutation.current || sources.sourceSaving,
    projectBusy: projectScope.projectBusy,
    projectCount: projectScope.workspace?.projects.length ?? 0,
    hasProject: projectScope.currentProject !== null,
    activeTab: active ? { id: active.id, definition: Boolean(active.definition) } : null,
    results: {
      output: results.outputSelected,
      visible: results.visibleResults.map((entry) => entry.index),
      selected: results.selectedResult?.index ?? null,
    },
    selectedSourceId: sources.selectedSourceId ?? null,
    sessionSourceId: sessions.profileId ?? null,
    firstSourceId: sources.profiles[0]?.id ?? null,
  };
}

/** The context, editor-tab, data-source and result-tab menus close before a command acts. */
export function closeCommandMenus(app: AppContext): void {
  const { dialogs } = app.workspace;
  if (dialogs.contextMenu) dialogs.setContextMenu(null);
  if (dialogs.tabMenu) dialogs.setTabMenu(null);
  if (dialogs.sourceMenu) dialogs.setSourceMenu(false);
  if (dialogs.resultMenu) dialogs.setResultMenu(null);
}

/** Focus goes back to the last content element, a field keeping its selection. */
export function restoreContentFocus(app: AppContext): void {
  const element = app.workspace.layout.lastContentFocus.current?.element;
  if (!element?.isConnected) return;
  const range = isTextField(element) ? [element.selectionStart, element.selectionEnd] : null;
  element.focus({ preventScroll: true });
  if (isTextField(element) && range && range[0] !== null && range[1] !== null) {
    try {
      element.setSelectionRange(range[0], range[1]);
    } catch {
      // Inputs of type number or email have no selection to keep.
    }
  }
}
