// The window's modal slot and popup slot, and the one answer to "is a dialog open".
import { useCallback, useRef, useState } from "react";
import type { AssistantContext } from "../ai/useSqlAssistant";
import type { AnalyzeRequest, ChooserRequest, ParameterRequest } from "../execution/useQueryActions";
import type { RenameKind } from "../dialogs/RenameDialog";
import type { UnsavedPrompt } from "../editor/editorTabs";
import type { DdlExportRequest, PgToolRequest, SchemaToolRequest } from "../tools/toolRequests";

/** The project dialogs of the projects widget. */
export type ProjectDialog = "new" | "rename" | "remove" | "open" | "manage";

/** The rename dialog of a console tab, a result tab or a data source. */
export interface RenameRequest {
  kind: RenameKind;
  id: string;
  index?: number;
  current: string;
}

/**
 * The modal dialogs a window's slot holds, at most one at a time. The dialogs whose request lives with the controller
 * that runs it are `OwnedDialogKind`s, read from their owners by `openDialogs`.
 */
export type Modal =
  | { kind: "about" }
  | { kind: "preferences" }
  | { kind: "rename"; request: RenameRequest }
  | { kind: "queryAssistant"; context: AssistantContext }
  | { kind: "statementChooser"; request: ChooserRequest }
  | { kind: "parameters"; request: ParameterRequest }
  | { kind: "analyzeConfirmation"; request: AnalyzeRequest }
  | { kind: "backupRestore"; request: PgToolRequest }
  | { kind: "ddlExport"; request: DdlExportRequest }
  | { kind: "schemaTool"; request: SchemaToolRequest }
  | { kind: "unsavedChanges"; prompt: UnsavedPrompt }
  | { kind: "projectDialog"; dialog: ProjectDialog }
  | { kind: "projectTransfer"; mode: "import" | "export" }
  | { kind: "goToLine"; initial: string }
  | { kind: "update" }
  | { kind: "recovery"; tabId: string }
  | { kind: "gettingStarted" }
  | { kind: "diagnostics" }
  | { kind: "aiSettings" }
  | { kind: "completionSettings" }
  | { kind: "actionFinder" };

export type ModalKind = Modal["kind"];

/** The slot's member of one kind. */
export type ModalOf<K extends ModalKind> = Extract<Modal, { kind: K }>;

/** Menus and popups: at most one of the first four at a time; the navigation popups are the navigation controller's. */
export type Popup =
  | { kind: "editorMenu"; x: number; y: number }
  | { kind: "tabMenu"; x: number; y: number; tabId: string | null }
  | { kind: "resultMenu"; x: number; y: number; tabId: string; index: number }
  | { kind: "sourceMenu" }
  | { kind: "symbolPopup" }
  | { kind: "usagesPopup" };

export type PopupKind = Popup["kind"];

/** Dialogs kept by the controller that runs them: the Data Sources dialog and its password prompt (the data-source flows). */
export type OwnedDialogKind = "dataSources" | "passwordPrompt";

/** Every kind of dialog; the symbol chooser and Find Usages popups hold the user's attention like one. */
export type DialogKind = ModalKind | OwnedDialogKind | "symbolPopup" | "usagesPopup";

/** What a window holds that says which dialogs are open: the modal slot and the owners of the other kinds. */
export interface DialogOwners {
  dialogs: { modal: Modal | null };
  sources: { modal: boolean; sourceCredentials: unknown };
}

/** The navigation controller's popups. */
export interface NavigationPopups {
  symbolPopup: unknown;
  usagesPopup: unknown;
}

/** Every dialog open in the window, the slot's first. */
export function openDialogs(state: DialogOwners, navigation: NavigationPopups): DialogKind[] {
  const owned: [DialogKind, unknown][] = [
    ["dataSources", state.sources.modal],
    ["passwordPrompt", state.sources.sourceCredentials],
    ["symbolPopup", navigation.symbolPopup],
    ["usagesPopup", navigation.usagesPopup],
  ];
  const open: DialogKind[] = state.dialogs.modal ? [state.dialogs.modal.kind] : [];
  for (const [kind, present] of owned) if (present && !open.includes(kind)) open.push(kind);
  return open;
}

const NOTHING: ReadonlySet<DialogKind> = new Set();

/**
 * Whether a dialog is open in the window, leaving out the kinds a reader does not wait for. The dispatcher, the
 * project scope, the close and quit guard and the database tools all ask here.
 */
export function dialogOpen(state: DialogOwners, navigation: NavigationPopups, except: ReadonlySet<DialogKind> = NOTHING): boolean {
  return openDialogs(state, navigation).some((kind) => !except.has(kind));
}

/** Dialogs that do not make the project busy: a project operation may start beside them. */
export const NOT_PROJECT_WORK: ReadonlySet<DialogKind> = new Set([
  "update", "about", "completionSettings", "actionFinder", "projectDialog",
]);

/** A dialog outside the projects widget: the panes and the title bar go inert (the widget hosts its own dialogs). */
export const NOT_EXTERNAL: ReadonlySet<DialogKind> = new Set(["projectDialog"]);

/** A dialog in the project scope's sense: the action finder and the project dialogs are counted apart. */
export const NOT_PROJECT_DIALOGS: ReadonlySet<DialogKind> = new Set(["projectDialog", "actionFinder"]);

/** The action finder closes before the action chosen in it runs, so an action's own gate leaves it out. */
export const NOT_FINDER: ReadonlySet<DialogKind> = new Set(["actionFinder"]);

/** Dialogs a window may close or quit beside; the update dialog is judged by the guard itself. */
export const NOT_BLOCKING_CLOSE: ReadonlySet<DialogKind> = new Set([
  "about", "goToLine", "completionSettings", "actionFinder", "update",
]);

/** Dialogs about the project in the window, closed when another project is put in its place. */
const PROJECT_LOCAL: ReadonlySet<ModalKind> = new Set([
  "preferences", "aiSettings", "projectTransfer", "queryAssistant", "analyzeConfirmation", "parameters", "statementChooser",
  "rename", "recovery", "actionFinder", "goToLine", "unsavedChanges", "schemaTool",
]);

export function closedByRestore(modal: Modal | null): boolean {
  return modal !== null && PROJECT_LOCAL.has(modal.kind);
}

/** Closed by Escape from anywhere in the window; the others take Escape in their own focus handling. */
const ESCAPE_CLOSES: ReadonlySet<ModalKind> = new Set(["about", "actionFinder", "goToLine", "recovery"]);

export function closedByEscape(modal: Modal | null): boolean {
  return modal !== null && ESCAPE_CLOSES.has(modal.kind);
}

/** One slot of a window: its value, a reference asynchronous code reads, and open and close. */
export interface Slot<T extends { kind: string }> {
  value: T | null;
  ref: { readonly current: T | null };
  open(next: T): void;
  /** Empties the slot when it holds this kind (any kind when none is named). */
  close(kind?: T["kind"]): void;
}

export function useSlot<T extends { kind: string }>(): Slot<T> {
  const [value, setValue] = useState<T | null>(null);
  const ref = useRef<T | null>(null);
  const open = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  const close = useCallback((kind?: T["kind"]) => {
    if (ref.current === null || (kind !== undefined && ref.current.kind !== kind)) return;
    ref.current = null;
    setValue(null);
  }, []);
  return { value, ref, open, close };
}

/** The slot's value when it holds this kind. */
export function held<T extends { kind: string }, K extends T["kind"]>(value: T | null, kind: K): Extract<T, { kind: K }> | null {
  return value !== null && value.kind === kind ? (value as Extract<T, { kind: K }>) : null;
}
