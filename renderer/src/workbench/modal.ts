// The window's modal slot and popup slot, and the one answer to "is a dialog open".
import { useCallback, useRef, useState } from "react";
import type { AssistantContext } from "../ai/aiContext";
import type { AnalyzeRequest, ChooserRequest, ParameterRequest } from "../execution/useQueryActions";
import type { RenameKind } from "../dialogs/RenameDialog";
import type { UnsavedPrompt } from "../editor/editorTabs";
import type { DdlExportRequest, PgToolRequest, SchemaToolRequest } from "../tools/toolRequests";
import type { SourceDialog } from "../dataSources/sourcesWindow";
export type { SourceDialog } from "../dataSources/sourcesWindow";

/** The project dialogs of the projects widget. */
export type ProjectDialog = "new" | "rename" | "remove" | "open" | "manage";

/** The rename dialog of a console tab, a result tab or a data source. */
export interface RenameRequest {
  kind: RenameKind;
  id: string;
  index?: number;
  current: string;
}

/** The dialogs a window's slot holds on their own, one at a time. */
export type BaseModal =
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

/** The Data Sources dialog and its password prompt, as the data-source flows open them. */

/**
 * The window's modal slot. A data-source dialog may open over the dialog that needed it (the query assistant
 * connecting, a catalog load asking for a password): that dialog waits `under` it and comes back when it closes.
 */
export type Modal = BaseModal | (SourceDialog & { under: BaseModal | null });

export type ModalKind = Modal["kind"];

/** The slot's member of one kind. */
export type ModalOf<K extends ModalKind> = Extract<Modal, { kind: K }>;

/** Menus and popups, at most one at a time: the context menus, the projects popup and the shortcuts popover. */
export type Popup =
  | { kind: "editorMenu"; x: number; y: number }
  | { kind: "tabMenu"; x: number; y: number; tabId: string | null }
  | { kind: "resultMenu"; x: number; y: number; tabId: string; index: number }
  | { kind: "sourceMenu" }
  | { kind: "projects" }
  | { kind: "shortcuts" };

/** The menus a command closes before it acts; the projects popup and the shortcuts popover stay. */
export type CommandMenu = Extract<Popup, { kind: "editorMenu" | "tabMenu" | "resultMenu" | "sourceMenu" }>;

export function commandMenu(popup: Popup | null): CommandMenu | null {
  return popup !== null && popup.kind !== "projects" && popup.kind !== "shortcuts" ? popup : null;
}

export type PopupKind = Popup["kind"];

/** Every kind of dialog; the symbol chooser and Find Usages popups hold the user's attention like one. */
export type DialogKind = ModalKind | "symbolPopup" | "usagesPopup";

/** What a window holds that says which dialogs are open: its modal slot. */
export interface DialogOwners {
  dialogs: { modal: Modal | null };
}

/** The navigation controller's popups. */
export interface NavigationPopups {
  symbolPopup: unknown;
  usagesPopup: unknown;
}

/** The dialogs the slot holds, the one shown on top first. */
export function modalLayers(modal: Modal | null): Modal[] {
  if (modal === null) return [];
  return "under" in modal && modal.under ? [modal, modal.under] : [modal];
}

/** Every dialog open in the window: the slot's, then the navigation popups. */
export function openDialogs(state: DialogOwners, navigation: NavigationPopups): DialogKind[] {
  const open: DialogKind[] = modalLayers(state.dialogs.modal).map((modal) => modal.kind);
  if (navigation.symbolPopup) open.push("symbolPopup");
  if (navigation.usagesPopup) open.push("usagesPopup");
  return open;
}

const SOURCE_DIALOGS: ReadonlySet<ModalKind> = new Set(["dataSources", "passwordPrompt"]);

/** The slot once `next` opens: a data-source dialog keeps the dialog it opened over; any other replaces the slot. */
export function openedModal(current: Modal | null, next: Modal): Modal {
  if (!SOURCE_DIALOGS.has(next.kind)) return next;
  const under = current === null ? null : "under" in current ? current.under : current;
  return { ...(next as SourceDialog), under };
}

/** The slot once the dialog of this kind closes (all of them when no kind is named); a covered dialog comes back. */
export function closedModal(current: Modal | null, kind?: ModalKind): Modal | null {
  if (current === null || kind === undefined) return null;
  const under = "under" in current ? current.under : null;
  if (current.kind === kind) return under;
  if (under?.kind === kind) return { ...current, under: null } as Modal;
  return current;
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
  "rename", "recovery", "actionFinder", "goToLine", "unsavedChanges", "schemaTool", "dataSources", "passwordPrompt",
]);

export function closedByRestore(modal: Modal | null): boolean {
  return modal !== null && PROJECT_LOCAL.has(modal.kind);
}

/** What the slot keeps when another project is put in the window: the dialogs that are not about the project. */
export function keptByRestore(modal: Modal | null): Modal | null {
  return modalLayers(modal).find((layer) => !closedByRestore(layer)) ?? null;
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
  /** Empties the slot of this kind (everything when no kind is named). */
  close(kind?: T["kind"]): void;
}

const replaced = <T extends { kind: string }>(_current: T | null, next: T) => next;
const emptied = <T extends { kind: string }>(current: T | null, kind?: T["kind"]) =>
  current === null || (kind !== undefined && current.kind !== kind) ? current : null;

/** A slot; `opened` and `closed` say what it holds next (by default one value, replaced and emptied whole). */
export function useSlot<T extends { kind: string }>(
  opened: (current: T | null, next: T) => T = replaced,
  closed: (current: T | null, kind?: T["kind"]) => T | null = emptied,
): Slot<T> {
  const [value, setValue] = useState<T | null>(null);
  const ref = useRef<T | null>(null);
  const open = useCallback((next: T) => {
    ref.current = opened(ref.current, next);
    setValue(ref.current);
    // The slot's rules are fixed for a window.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const close = useCallback((kind?: T["kind"]) => {
    const next = closed(ref.current, kind);
    if (next === ref.current) return;
    ref.current = next;
    setValue(next);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { value, ref, open, close };
}

/** The slot's value of this kind, also while a data-source dialog covers it. */
export function held<T extends { kind: string }, K extends T["kind"]>(value: T | null, kind: K): Extract<T, { kind: K }> | null {
  if (value === null) return null;
  if (value.kind === kind) return value as Extract<T, { kind: K }>;
  const under = (value as { under?: T | null }).under;
  return under?.kind === kind ? (under as Extract<T, { kind: K }>) : null;
}
