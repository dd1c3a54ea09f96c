// The window's command dispatcher. Every way in (keys, the native menubar, the main menu, context menus, the action
// finder) ends in `dispatchCommand`, a thin shell: it gathers where the target and the focus lie and the window's
// facts, asks `decideCommand` (a pure function, the rules in order, the first that applies ends the call) and
// performs the decision.

import { commands } from "../api/commands";
import { resultTabId } from "../results/ResultTabStrip";
import type { DialogKind } from "./modal";
import type { AppContext } from "./appContext";
import { nextFrame } from "../common/nextFrame";
import { openTool, runAction, submitShownDraft, TOOL_COMMANDS } from "./commandActions";
import { commandSpec, isCommandId, type CommandId, type WhenName } from "../ui/commands";
import {
  closeCommandMenus, commandInput, commandScene, restoreContentFocus, windowFacts,
  type CommandDecision, type CommandInput, type CommandRoute, type FocusFacts, type ResultFacts, type ToolKind, type WindowFacts,
} from "./commandFacts";
import { fieldClipboard, isTextField, sendPageCommand } from "../ui/pageCommands";

/** Dialogs that take every id but editing ones, and dialogs that take every id. */
const TOOL_DIALOGS: ReadonlySet<DialogKind> = new Set(["backupRestore", "ddlExport"]);
const EXCLUSIVE_DIALOGS: ReadonlySet<DialogKind> = new Set([
  "gettingStarted", "diagnostics", "aiSettings", "actionFinder", "about", "completionSettings", "preferences",
  "projectTransfer", "statementChooser", "parameters", "analyzeConfirmation", "schemaTool",
]);
/** Result-tab moves wait for these. */
const RESULT_MOVE_BLOCKERS: ReadonlySet<DialogKind> = new Set(["dataSources", "rename", "passwordPrompt"]);
/** A result close waits for these. */
const RESULT_CLOSE_BLOCKERS: ReadonlySet<DialogKind> = new Set([
  "dataSources", "passwordPrompt", "rename", "unsavedChanges", "projectDialog",
]);
/** Every id waits for these (the exclusive dialogs have ended the call before). */
const BLOCKING_DIALOGS: ReadonlySet<DialogKind> = new Set([
  "update", "recovery", "backupRestore", "ddlExport", "queryAssistant", "dataSources", "passwordPrompt", "rename",
  "unsavedChanges", "projectDialog", "goToLine",
]);
/** The symbol chooser and Find Usages popups hold every id too, told apart in the reason. */
const BLOCKING_POPUPS: ReadonlySet<DialogKind> = new Set(["symbolPopup", "usagesPopup"]);

/** A set of the table's ids, read with any id. */
const idSet = (ids: readonly CommandId[]): ReadonlySet<string> => new Set(ids);

const CHAT_IGNORED = idSet([
  "edit.find", "edit.replace", "navigate.gotoLine", "navigate.declaration", "navigate.findUsages", "navigate.selectInDatabase",
]);
const CLIPBOARD_IDS = idSet(["edit.cut", "edit.copy", "edit.paste", "edit.selectAll"]);
/** Ids that would change a read-only definition. */
const DEFINITION_IGNORED = idSet([
  "edit.cut", "edit.paste", "edit.undo", "edit.redo", "edit.replace", "code.format", "code.toggleComment", "code.complete",
  "code.completeSmart",
]);

/** The rule of each state an action of the command table may need; an id without one always runs. */
const WHEN: { readonly [name in WhenName]: (w: WindowFacts) => boolean } = {
  projectIdle: (w) => !w.projectBusy,
  severalProjects: (w) => !w.projectBusy && w.projectCount > 1,
  projectCurrent: (w) => !w.projectBusy && w.hasProject,
  activeTab: (w) => w.activeTab !== null,
  editableTab: (w) => w.activeTab !== null && !w.activeTab.definition,
  statementRunning: (w) => w.statementRunning,
  canRefresh: (w) => !w.statementRunning && !w.refreshing && (w.selectedSourceId !== null || w.connected),
  canDisconnect: (w) => w.connected && !w.statementRunning && !w.refreshing && !w.connecting,
};

const TOOLS: Readonly<Record<string, ToolKind>> = TOOL_COMMANDS;

function applies(id: string, w: WindowFacts): boolean {
  const when = isCommandId(id) ? commandSpec(id).when : undefined;
  return when === undefined || WHEN[when](w);
}

/** Ids that bring the focus back from a menu to the content they act on, keeping a field's selection. */
export function returnsFocus(id: string): boolean {
  return id.startsWith("edit.") || id === "run.statement" || id === "grid.submit" || id === "grid.commit" || id === "grid.rollback";
}

const gridOperation = (w: WindowFacts) => w.gridBusy || w.pageBusy;

/** The data source the window's tools act on: the selected one, else the console's. */
export function commandSource(w: WindowFacts): string | null {
  return w.selectedSourceId ?? w.sessionSourceId;
}

/** The next entry of [output, each visible result], wrapping, from the output when shown, else the selected result. */
export function nextResultEntry(results: ResultFacts, step: 1 | -1): number | null {
  const order: (number | null)[] = [null, ...results.visible];
  const from = results.output ? 0 : Math.max(0, order.indexOf(results.selected));
  return order[(from + step + order.length) % order.length];
}

function route(id: string, input: CommandInput, w: WindowFacts, focus: FocusFacts): CommandRoute {
  const { target } = input;

  // 11. Clipboard ids in plain fields.
  if (focus.textField && CLIPBOARD_IDS.has(id) && (!focus.inGrid || id === "edit.cut")) {
    return { kind: "fieldClipboard", id: id as "edit.cut" | "edit.copy" | "edit.paste" | "edit.selectAll" };
  }
  // 12. A definition is read only.
  if (w.activeTab?.definition && target.inEditor && DEFINITION_IGNORED.has(id)) return { kind: "ignored", reason: "definition tab" };
  // 13. Editing in the explorer tree.
  if (id.startsWith("edit.") && focus.inExplorer) return { kind: "explorer", command: id };
  // 14. The result grid.
  if (id === "grid.submit") return { kind: "grid", command: "submit", draftOtherwise: true };
  if ((id === "run.statement" || id.startsWith("edit.")) && focus.inGrid) {
    return { kind: "grid", command: id === "run.statement" ? "submit" : id, draftOtherwise: false };
  }
  // 15. The id's own action.
  if ((id === "edit.undo" || id === "edit.redo") && !target.inEditor) return { kind: "ignored", reason: "not in editor" };
  if (!applies(id, w)) return { kind: "ignored", reason: "unavailable" };
  const tool = TOOLS[id];
  if (tool) {
    const sourceId = commandSource(w) ?? (tool === "compareSchemas" ? w.firstSourceId : null);
    return sourceId ? { kind: "tool", tool, sourceId } : { kind: "ignored", reason: "unavailable" };
  }
  return { kind: "action", id };
}

/** Whether one of these kinds is open. */
const anyOpen = (w: WindowFacts, kinds: ReadonlySet<DialogKind>) => w.dialogs.some((kind) => kinds.has(kind));

/** Decides what the id does; the first rule that applies ends the decision. */
export function decideCommand(input: CommandInput, w: WindowFacts): CommandDecision {
  const { id, target } = input;

  // 1. Undo and redo act on the field they are typed in, and never outside the workbench.
  if (id === "edit.undo" || id === "edit.redo") {
    if (!target.inWorkbench) return { kind: "ignored", reason: "outside workbench" };
    if (target.editableField) return { kind: "fieldUndo", redo: id === "edit.redo" };
  }
  // 2. A foreground export holds the window.
  if (w.foregroundExport) return { kind: "ignored", reason: "export running" };
  // 3. Quit is the application's to refuse.
  if (id === "file.quit") return { kind: "quit" };
  // 4. Stop reaches a grid operation.
  if (id === "run.cancel" && gridOperation(w)) return { kind: "cancelGridOperation" };
  // 5. Dialogs that hold every id, or every id but editing ones.
  if (anyOpen(w, EXCLUSIVE_DIALOGS)) return { kind: "ignored", reason: "dialog open" };
  if (anyOpen(w, TOOL_DIALOGS) && !id.startsWith("edit.")) return { kind: "ignored", reason: "dialog open" };
  if (w.dialogs.includes("usagesPopup")) return { kind: "ignored", reason: "popup open" };
  // 6. The AI chat keeps its own keys.
  if (target.inChat) {
    if (id === "run.statement") return { kind: "submitChat" };
    if (id.startsWith("run.") || id.startsWith("code.") || CHAT_IGNORED.has(id)) return { kind: "ignored", reason: "in chat" };
  }
  // 7. Moving through a console's result tabs.
  if ((id === "navigate.nextTab" || id === "navigate.previousTab") && target.inResults && w.activeTab && !anyOpen(w, RESULT_MOVE_BLOCKERS)) {
    return { kind: "selectResult", tabId: w.activeTab.id, index: nextResultEntry(w.results, id === "navigate.nextTab" ? 1 : -1) };
  }
  // 8. Close Tab closes a result from its menu or in the results panel.
  const resultCloseBlocked = anyOpen(w, RESULT_CLOSE_BLOCKERS) || anyOpen(w, BLOCKING_POPUPS);
  if (id === "file.closeTab" && !resultCloseBlocked) {
    if (w.popup?.kind === "resultMenu") return { kind: "closeResult", tabId: w.popup.tabId, index: w.popup.index, closeMenu: true };
    if (target.inResults && w.activeTab) {
      if (w.results.output || w.results.selected === null) return { kind: "ignored", reason: "output shown" };
      return { kind: "closeResult", tabId: w.activeTab.id, index: w.results.selected, closeMenu: false };
    }
  }
  // 9. Work and dialogs that hold every id.
  if (w.tabClosing || w.sourceSaving) return { kind: "ignored", reason: "busy" };
  if (gridOperation(w) && !((id === "edit.copy" || id === "edit.selectAll") && target.inEditor)) return { kind: "ignored", reason: "busy" };
  if (anyOpen(w, BLOCKING_DIALOGS)) return { kind: "ignored", reason: "dialog open" };
  if (anyOpen(w, BLOCKING_POPUPS)) return { kind: "ignored", reason: "popup open" };
  if (!w.ready || w.projectsLocked || w.closing) return { kind: "ignored", reason: "not ready" };
  // 10. Menus close; ids coming from a menu take focus back to the content first.
  const returnTo = returnsFocus(id) && (input.fromMenu || input.focusInMenu) ? input.lastContent : null;
  return { kind: "routed", returnFocus: returnTo !== null, route: route(id, input, w, returnTo ?? input.focus) };
}

/** True when no id but the few that pass every hold (undo in a field, quit, Stop) can act now. */
export function commandsHeld(w: WindowFacts): boolean {
  return (
    !w.ready || w.projectsLocked || w.closing || w.dialogs.length > 0 || w.foregroundExport || w.tabClosing || w.sourceSaving
  );
}

/** Every command id of the window ends here, whatever its source. */
export function dispatchCommand(id: string, fromMenu: boolean, app: AppContext): void {
  // A pending definition or usages jump notices the newer interaction and gives up.
  app.workspace.layout.navigationInteraction.current += 1;
  const scene = commandScene(app);
  const decision = decideCommand(commandInput(id, fromMenu, scene), windowFacts(app));
  performDecision(decision, scene.target, app);
}

function performDecision(decision: CommandDecision, target: Element | null, app: AppContext): void {
  const { workspace } = app;
  switch (decision.kind) {
    case "ignored":
      return;
    case "fieldUndo":
      (target as HTMLElement).focus({ preventScroll: true });
      document.execCommand(decision.redo ? "redo" : "undo");
      return;
    case "quit":
      void commands.requestQuit().then((result) => {
        if (!result.ok) workspace.dialogs.setStatusError(result.error.message);
      });
      return;
    case "cancelGridOperation":
      void app.queryExecution.cancel();
      return;
    case "submitChat":
      target?.closest(".assistant-chat")?.querySelector<HTMLFormElement>(".assistant-form")?.requestSubmit();
      return;
    case "selectResult": {
      const { tabId, index } = decision;
      app.resultActions.selectResult(tabId, index);
      nextFrame(() => document.getElementById(resultTabId(tabId, index))?.focus());
      return;
    }
    case "closeResult":
      if (decision.closeMenu) workspace.dialogs.setResultMenu(null);
      void app.editorTabs.resultTabAction("result.close", decision.tabId, decision.index);
      return;
    case "routed":
      closeCommandMenus(app);
      if (decision.returnFocus) restoreContentFocus(app);
      performRoute(decision.route, target, app);
  }
}

function performRoute(route: CommandRoute, target: Element | null, app: AppContext): void {
  switch (route.kind) {
    case "ignored":
      return;
    case "fieldClipboard": {
      const field = document.activeElement;
      if (isTextField(field)) void fieldClipboard(route.id, field, app);
      return;
    }
    case "explorer":
      sendPageCommand("sorvel-explorer-command", route.command);
      return;
    case "grid":
      if (!sendPageCommand("sorvel-grid-command", route.command) && route.draftOtherwise) submitShownDraft(app);
      return;
    case "tool":
      openTool(route.tool, route.sourceId, app);
      return;
    case "action":
      app.workspace.dialogs.setStatusError("");
      runAction(route.id, app, target);
  }
}
