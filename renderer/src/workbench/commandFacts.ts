// What the dispatcher reads of the page and of the window: where a command's target and the focus lie, which dialog
// and popup are open, and the window's busy facts. The dispatcher's rules read nothing else.

import type { AppContext } from "./appContext";
import { commandMenu, openDialogs, type DialogKind } from "./modal";
import { isEditableTextField, isTextField } from "../ui/pageCommands";

/** The menu in the window's popup slot (the symbol popups count among the dialogs). */
export type PopupFact =
  | { kind: "editorMenu" | "tabMenu" | "sourceMenu" }
  | { kind: "resultMenu"; tabId: string; index: number };

/** Where the command's target lies: the focus, or the last content focus while a menu holds the focus. */
export interface TargetFacts {
  inWorkbench: boolean;
  /** A connected, enabled, writable text field outside any inert region. */
  editableField: boolean;
  inChat: boolean;
  inResults: boolean;
  inEditor: boolean;
}

/** An element that has or gets the focus when the command acts. */
export interface FocusFacts {
  /** An input or text area. */
  textField: boolean;
  inGrid: boolean;
  inExplorer: boolean;
}

export interface CommandInput {
  id: string;
  /** The id came from a menu: the native menubar, the main menu, a context menu or the action finder. */
  fromMenu: boolean;
  /** The focus is inside a menu, the menubar or the action finder. */
  focusInMenu: boolean;
  target: TargetFacts;
  /** The element focused now. */
  focus: FocusFacts;
  /** The last content element, when it is still in the page. */
  lastContent: FocusFacts | null;
}

export interface ResultFacts {
  /** The output view is shown instead of a result. */
  output: boolean;
  /** The indices of the visible results, in order. */
  visible: readonly number[];
  /** The selected result's index. */
  selected: number | null;
}

export interface WindowFacts {
  ready: boolean;
  projectsLocked: boolean;
  closing: boolean;
  /** Every dialog open in the window: the modal slot's, the owned dialogs and the symbol popups. */
  dialogs: readonly DialogKind[];
  popup: PopupFact | null;
  foregroundExport: boolean;
  gridBusy: boolean;
  pageBusy: boolean;
  /** The active console runs a statement. */
  statementRunning: boolean;
  refreshing: boolean;
  connecting: boolean;
  connected: boolean;
  tabClosing: boolean;
  sourceSaving: boolean;
  projectBusy: boolean;
  projectCount: number;
  hasProject: boolean;
  activeTab: { id: string; definition: boolean } | null;
  /** The active tab's results. */
  results: ResultFacts;
  selectedSourceId: string | null;
  /** The data source of the active console's connection. */
  sessionSourceId: string | null;
  firstSourceId: string | null;
}

export type IgnoreReason =
  | "outside workbench" | "export running" | "dialog open" | "popup open" | "busy" | "not ready" | "in chat"
  | "output shown" | "definition tab" | "not in editor" | "unavailable";

export type ToolKind = "backup" | "restore" | "ddlExport" | "tableDesigner" | "compareSchemas" | "serverActivity";

/** What happens after the menus have closed and focus has returned. */
export type CommandRoute =
  | { kind: "ignored"; reason: IgnoreReason }
  | { kind: "fieldClipboard"; id: "edit.cut" | "edit.copy" | "edit.paste" | "edit.selectAll" }
  | { kind: "explorer"; command: string }
  /** Offered to the focused grid; `draftOtherwise`: when no grid acts, the shown result's draft is submitted. */
  | { kind: "grid"; command: string; draftOtherwise: boolean }
  | { kind: "tool"; tool: ToolKind; sourceId: string }
  | { kind: "action"; id: string };

export type CommandDecision =
  | { kind: "ignored"; reason: IgnoreReason }
  | { kind: "fieldUndo"; redo: boolean }
  | { kind: "quit" }
  | { kind: "cancelGridOperation" }
  | { kind: "submitChat" }
  | { kind: "selectResult"; tabId: string; index: number | null }
  | { kind: "closeResult"; tabId: string; index: number; closeMenu: boolean }
  /** The context, data-source and result-tab menus close, focus returns when asked, then the route runs. */
  | { kind: "routed"; returnFocus: boolean; route: CommandRoute };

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

/** Every dialog open in the window, as the window's one answer to it reads them. */
export function openDialogFacts(app: AppContext): DialogKind[] {
  return openDialogs(app.workspace, app.projectScope.navigation.state);
}

/** The menu in the window's popup slot. */
export function openPopup(app: AppContext): PopupFact | null {
  const popup = commandMenu(app.workspace.dialogs.popup);
  if (popup === null) return null;
  return popup.kind === "resultMenu" ? { kind: "resultMenu", tabId: popup.tabId, index: popup.index } : { kind: popup.kind };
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
    dialogs: openDialogFacts(app),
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

/** The menu in the popup slot (editor, editor-tab, data-source or result-tab menu) closes before a command acts. */
export function closeCommandMenus(app: AppContext): void {
  const menu = commandMenu(app.workspace.dialogs.popupRef.current);
  if (menu) app.workspace.dialogs.closePopup(menu.kind);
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
