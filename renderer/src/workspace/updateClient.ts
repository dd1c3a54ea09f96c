// The window's view of the updater: the held status, newer revisions only, and the automatic-check switch.
import type { UpdateStatus } from "../records/serviceRecords";

export const AUTO_UPDATES_KEY = "sorvel-auto-updates";

export const INITIAL_UPDATE_STATUS: UpdateStatus = Object.freeze({
  revision: 0,
  phase: "idle",
  currentVersion: "1.0.0",
  availableVersion: null,
  notes: null,
  downloaded: 0,
  total: null,
  error: null,
  enabled: false,
});

function isUpdateStatus(value: unknown): value is UpdateStatus {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.revision === "number" && typeof record.phase === "string";
}

export interface AcceptedStatus {
  status: UpdateStatus;
  /** A newer revision clears the client's own error sentence. */
  clearError: boolean;
  /** A ready update that carries an error opens the dialog. */
  openDialog: boolean;
}

/** Takes a status unless it is older than the held one (or not a status at all). */
export function acceptStatus(held: UpdateStatus, incoming: unknown): AcceptedStatus | null {
  if (!isUpdateStatus(incoming) || incoming.revision < held.revision) return null;
  return {
    status: { ...INITIAL_UPDATE_STATUS, ...incoming },
    clearError: incoming.revision > held.revision,
    openDialog: incoming.phase === "ready" && Boolean(incoming.error),
  };
}

/** Automatic checks are on unless local storage holds exactly "false". */
export function automaticUpdates(stored: string | null): boolean {
  return stored !== "false";
}
