// When a window may close or agree to a quit or update: the refusals, in the order they are checked.
import type { CommandResult } from "../bridge/callCommand";
import { dialogOpen, NOT_BLOCKING_CLOSE, type DialogOwners, type NavigationPopups } from "./modal";
import { catalogLoadRunning, type CatalogLoadMarks } from "../dataSources/sourcesGroup";
import type { ConsoleStatus } from "../records/queryResult";

export type CoordinationKind = "quit" | "update";

export const CLOSE_BACKGROUND = "Wait for background activity to finish or cancel it in Services before closing.";
export const CLOSE_PENDING_CHANGES = "Commit, roll back, or revert pending changes in every console before closing this project.";
export const CLOSE_OPERATION = "Wait for the current operation to finish before closing.";
export const CLOSE_DIALOG = "Finish the current dialog before closing.";
export const CLOSE_SESSIONS = "A database session is busy or has an unfinished transaction. Finish it before closing this project.";
export const CLOSE_FAILED = "The window could not be closed. Your project remains open.";
export const QUIT_FAILED = "Your project could not be saved. Sorvel remains open.";
export const QUIT_CANCELLED = "Quit canceled. Finish open dialogs and save all projects before trying again.";
export const CLOSE_LISTENER_FAILED = "The window close handler could not be connected.";
export const COORDINATION_LISTENER_FAILED = "Quit coordination could not be connected.";

const REFUSED: Record<CoordinationKind, string> = {
  quit: "Commit, roll back, or revert pending changes and finish open dialogs before quitting.",
  update: "Commit, roll back, or revert pending changes and finish open operations before installing an update.",
};

const SESSIONS_BLOCK: Record<CoordinationKind, string> = {
  quit: "A database session is busy or has an unfinished transaction. Finish it before quitting.",
  update: "A database session is busy or has an unfinished transaction. Finish it before installing an update.",
};

/** The window's busy facts, read from its state groups when a close or coordination request comes. */
export interface GuardFacts {
  closing: boolean;
  backgroundActivity: boolean;
  /** A console has unsent grid edits or an open transaction, or a grid operation runs. */
  pendingChanges: boolean;
  /** A project operation runs, a console session is busy or a result page loads. */
  operationBusy: boolean;
  /** A blocking dialog or user-interface work is open, the update dialog not counted. */
  dialogOpen: boolean;
  updateDialogOpen: boolean;
  /** The active console runs a statement or an execution operation or refreshes its schema. */
  activeConsoleBusy: boolean;
}

/** What the guard reads of the window's state groups. */
export interface GuardWindow extends DialogOwners {
  sessions: { anySessionHasWork(): boolean; anySessionBusy(): boolean; running: unknown; refreshing: boolean; connecting: boolean };
  results: { gridBusy: boolean; pageBusy: boolean };
  projects: { closingRef: { readonly current: boolean } };
  jobs: { activity: { hasActive(): boolean } };
  editor: { fileBusy: boolean };
  sources: { sourceSaving: boolean; loadingCredentials: number } & CatalogLoadMarks;
  assistant: { aiChatBusy: boolean };
}

/** What the guard reads of the project scope. */
export interface GuardProject {
  switching: boolean;
  projects: { locked: boolean };
  updates: { open: boolean };
  navigation: { state: NavigationPopups & { definitionLoading: boolean } };
}

/** The window's busy facts at the moment a close or coordination request comes. */
export function guardFacts(state: GuardWindow, project: GuardProject): GuardFacts {
  const { sessions, results, projects, jobs, editor, sources, assistant } = state;
  const popups = project.navigation.state;
  const work =
    editor.fileBusy || sources.sourceSaving || sources.loadingCredentials > 0 || catalogLoadRunning(sources) || sessions.connecting ||
    assistant.aiChatBusy || popups.definitionLoading;
  return {
    closing: projects.closingRef.current,
    backgroundActivity: jobs.activity.hasActive(),
    pendingChanges: sessions.anySessionHasWork() || results.gridBusy,
    operationBusy: project.switching || project.projects.locked || sessions.anySessionBusy() || results.pageBusy,
    dialogOpen: dialogOpen(state, popups, NOT_BLOCKING_CLOSE) || work,
    updateDialogOpen: project.updates.open,
    activeConsoleBusy: sessions.running !== null || sessions.refreshing,
  };
}

export interface CloseRefusal {
  message: string;
  /** What the window shows to help: the Activity view or the results dock. */
  reveal?: "activity" | "results";
}

/** Steps 2 to 5 of a close request; null when the window may go on to ask its sessions. */
export function closeRefusal(facts: GuardFacts): CloseRefusal | null {
  if (facts.backgroundActivity) return { message: CLOSE_BACKGROUND, reveal: "activity" };
  if (facts.pendingChanges) return { message: CLOSE_PENDING_CHANGES, reveal: "results" };
  if (facts.operationBusy) return { message: CLOSE_OPERATION };
  if (facts.dialogOpen || facts.updateDialogOpen) return { message: CLOSE_DIALOG };
  return null;
}

/** Step 1 of a coordination answer: the sentence of a refusal without further checks, or null. */
export function coordinationRefusal(kind: CoordinationKind, facts: GuardFacts): string | null {
  const refused =
    facts.closing ||
    facts.backgroundActivity ||
    facts.pendingChanges ||
    facts.operationBusy ||
    facts.dialogOpen ||
    (kind === "update" && facts.activeConsoleBusy);
  return refused ? REFUSED[kind] : null;
}

export function sessionsBlockingSentence(kind: CoordinationKind): string {
  return SESSIONS_BLOCK[kind];
}

/** A status list blocks when it could not be read or any console failed, is in a transaction or has submitted grid changes. */
export function statusesBlocking(result: CommandResult<ConsoleStatus[]>): boolean {
  if (!result.ok || !Array.isArray(result.value)) return true;
  return result.value.some((entry) => {
    if (typeof entry !== "object" || entry === null) return true;
    if (entry.error !== undefined && entry.error !== null) return true;
    const transaction = entry.transaction;
    return Boolean(transaction && (transaction.state !== "idle" || transaction.gridPending === true));
  });
}
