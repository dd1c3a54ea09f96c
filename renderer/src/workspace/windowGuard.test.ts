import { describe, expect, it } from "vitest";
import { acceptStatus, automaticUpdates, INITIAL_UPDATE_STATUS } from "./updateClient";
import {
  CLOSE_BACKGROUND,
  CLOSE_DIALOG,
  CLOSE_OPERATION,
  CLOSE_PENDING_CHANGES,
  closeRefusal,
  coordinationRefusal,
  statusesBlocking,
  type GuardFacts,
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
