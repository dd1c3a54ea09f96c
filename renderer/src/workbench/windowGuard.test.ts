import { describe, expect, it } from "vitest";
import { acceptStatus, automaticUpdates, INITIAL_UPDATE_STATUS } from "../workspace/updateClient";
import {
  CLOSE_BACKGROUND,
  CLOSE_DIALOG,
  CLOSE_OPERATION,
  CLOSE_PENDING_CHANGES,
  closeRefusal,
  coordinationRefusal,
  guardFacts,
  statusesBlocking,
  type GuardFacts,
  type GuardProject,
  type GuardWindow,
} from "./windowGuard";

const idle: GuardFacts = {
  closing: false,
  backgroundActivity: false,
  pendingChanges: false,
  operationBusy: false,
  dialogOpen: false,
  updateDialogOpen: false,
  activeConsoleBusy: false,
};

describe("closing a window", () => {
  it.each<[string, Partial<GuardFacts>, string | null]>([
    ["nothing busy", {}, null],
    ["background activity first", { backgroundActivity: true, pendingChanges: true }, CLOSE_BACKGROUND],
    ["an open transaction", { pendingChanges: true, operationBusy: true }, CLOSE_PENDING_CHANGES],
    ["a running operation", { operationBusy: true, dialogOpen: true }, CLOSE_OPERATION],
    ["a dialog", { dialogOpen: true }, CLOSE_DIALOG],
    ["the update dialog", { updateDialogOpen: true }, CLOSE_DIALOG],
  ])("with %s", (_name, facts, message) => {
    expect(closeRefusal({ ...idle, ...facts })?.message ?? null).toBe(message);
  });
});

describe("answering a quit or update", () => {
  it("is not blocked by the update dialog, only refused for real work", () => {
    expect(coordinationRefusal("quit", { ...idle, updateDialogOpen: true })).toBeNull();
    expect(coordinationRefusal("quit", { ...idle, pendingChanges: true })).toBe(
      "Commit, roll back, or revert pending changes and finish open dialogs before quitting.",
    );
    expect(coordinationRefusal("quit", { ...idle, activeConsoleBusy: true })).toBeNull();
    expect(coordinationRefusal("update", { ...idle, activeConsoleBusy: true })).toBe(
      "Commit, roll back, or revert pending changes and finish open operations before installing an update.",
    );
    expect(coordinationRefusal("update", { ...idle, closing: true })).not.toBeNull();
  });

  it.each<[string, unknown, boolean]>([
    ["a failed call", { ok: false, error: { message: "x" } }, true],
    ["a value that is not a list", { ok: true, value: {} }, true],
    ["idle consoles and a disconnected one", { ok: true, value: [{ sessionId: null, transaction: null }, { sessionId: "a", transaction: { state: "idle", gridPending: false } }] }, false],
    ["an open transaction", { ok: true, value: [{ sessionId: null, transaction: { state: "transaction", gridPending: false } }] }, true],
    ["submitted grid changes", { ok: true, value: [{ sessionId: null, transaction: { state: "idle", gridPending: true } }] }, true],
    ["a failed status read", { ok: true, value: [{ sessionId: null, transaction: null, error: { message: "busy" } }] }, true],
  ])("a status list with %s blocks: %s", (_name, result, blocking) => {
    expect(statusesBlocking(result as never)).toBe(blocking);
  });
});

describe("update status", () => {
  it("drops an older revision and clears the own error on a newer one", () => {
    const held = { ...INITIAL_UPDATE_STATUS, revision: 4 };
    expect(acceptStatus(held, { ...held, revision: 3 })).toBeNull();
    expect(acceptStatus(held, { ...held, phase: "checking" })).toMatchObject({ clearError: false, openDialog: false });
    expect(acceptStatus(held, { ...held, revision: 5, phase: "ready", error: "bad signature" })).toMatchObject({ clearError: true, openDialog: true });
    expect(acceptStatus(held, "nonsense")).toBeNull();
  });

  it.each([
    [null, true],
    ["true", true],
    ["off", true],
    ["false", false],
  ])("automatic checks with %j stored: %s", (stored, on) => {
    expect(automaticUpdates(stored)).toBe(on);
  });
});

/** A settled window and project scope, as the guard reads them; `change` makes one fact true. */
function settled(change: (state: GuardWindow, project: GuardProject) => void = () => undefined): [GuardWindow, GuardProject] {
  const state: GuardWindow = {
    dialogs: { modal: null },
    sessions: { anySessionHasWork: () => false, anySessionBusy: () => false, running: null, refreshing: false, connecting: false },
    results: { gridBusy: false, pageBusy: false },
    projects: { closingRef: { current: false } },
    jobs: { activity: { hasActive: () => false } },
    editor: { fileBusy: false },
    sources: { sourceSaving: false, loadingCredentials: 0, loadingSources: [], catalogLoading: {} },
    assistant: { aiChatBusy: false },
  };
  const project: GuardProject = {
    switching: false,
    projects: { locked: false },
    updates: { open: false },
    navigation: { state: { symbolPopup: null, usagesPopup: null, definitionLoading: false } },
  };
  change(state, project);
  return [state, project];
}

describe("the window's busy facts reach the guard", () => {
  it.each<[string, (state: GuardWindow, project: GuardProject) => void, string | null, boolean]>([
    ["nothing", () => undefined, null, false],
    ["a result page loading", (s) => void (s.results.pageBusy = true), CLOSE_OPERATION, true],
    ["grid changes being applied", (s) => void (s.results.gridBusy = true), CLOSE_PENDING_CHANGES, true],
    ["an AI chat request", (s) => void (s.assistant.aiChatBusy = true), CLOSE_DIALOG, true],
    ["the Data Sources dialog", (s) => void (s.dialogs.modal = { kind: "dataSources", under: null }), CLOSE_DIALOG, true],
    ["a password prompt", (s) => void (s.dialogs.modal = { kind: "passwordPrompt", prompt: { sourceId: "s", kind: "connect", error: "" }, under: null }), CLOSE_DIALOG, true],
    ["the backup dialog", (s) => void (s.dialogs.modal = { kind: "backupRestore", request: {} as never }), CLOSE_DIALOG, true],
    ["the statement chooser", (s) => void (s.dialogs.modal = { kind: "statementChooser", request: {} as never }), CLOSE_DIALOG, true],
    ["a rename dialog", (s) => void (s.dialogs.modal = { kind: "rename", request: { kind: "tab", id: "t", current: "Q" } }), CLOSE_DIALOG, true],
    ["the usages popup", (_s, p) => void (p.navigation.state.usagesPopup = {}), CLOSE_DIALOG, true],
    ["a definition loading", (_s, p) => void (p.navigation.state.definitionLoading = true), CLOSE_DIALOG, true],
    ["a data source's catalog loading", (s) => void (s.sources.loadingSources = ["s"]), CLOSE_DIALOG, true],
    ["a catalog's table details loading", (s) => void (s.sources.catalogLoading = { "s:1:{}": { sourceId: "s", request: {} as never } }), CLOSE_DIALOG, true],
    ["a project dialog", (s) => void (s.dialogs.modal = { kind: "projectDialog", dialog: "new" }), CLOSE_DIALOG, true],
    ["the unsaved-changes prompt", (s) => void (s.dialogs.modal = { kind: "unsavedChanges", prompt: {} as never }), CLOSE_DIALOG, true],
    ["the update dialog", (s, p) => {
      s.dialogs.modal = { kind: "update" };
      p.updates.open = true;
    }, CLOSE_DIALOG, false],
    ["About", (s) => void (s.dialogs.modal = { kind: "about" }), null, false],
    ["Go to Line", (s) => void (s.dialogs.modal = { kind: "goToLine", initial: "1:1" }), null, false],
  ])("with %s", (_name, change, closeMessage, quitRefused) => {
    const facts = guardFacts(...settled(change));
    expect(closeRefusal(facts)?.message ?? null).toBe(closeMessage);
    expect(coordinationRefusal("quit", facts) !== null).toBe(quitRefused);
  });
});
