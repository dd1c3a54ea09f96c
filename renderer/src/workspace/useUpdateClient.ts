// The update client of a window: status events, the automatic check once per window, and the dialog's commands.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../api/commands";
import { subscribeEvent } from "../bridge/events";
import { storageGet, storageSet } from "../preferences/storage";
import { acceptStatus, AUTO_UPDATES_KEY, automaticUpdates, INITIAL_UPDATE_STATUS } from "./updateClient";
import type { UpdateStatus } from "../records/serviceRecords";

/** The window's modal slot as the update client uses it. */
export interface UpdateDialogSlot {
  value: { kind: string } | null;
  open(dialog: { kind: "update" }): void;
  close(kind: "update"): void;
}

export function useUpdateClient(ready: boolean, dialog: UpdateDialogSlot) {
  const [status, setStatus] = useState<UpdateStatus>(INITIAL_UPDATE_STATUS);
  const statusRef = useRef(status);
  const open = dialog.value?.kind === "update";
  const slot = useRef(dialog);
  slot.current = dialog;
  const setOpen = useCallback((on: boolean) => (on ? slot.current.open({ kind: "update" }) : slot.current.close("update")), []);
  const [ownError, setOwnError] = useState("");
  const [automatic, setAutomatic] = useState(() => automaticUpdates(storageGet(AUTO_UPDATES_KEY)));
  const checked = useRef(false);

  const accept = useCallback((incoming: unknown) => {
    const accepted = acceptStatus(statusRef.current, incoming);
    if (!accepted) return;
    statusRef.current = accepted.status;
    setStatus(accepted.status);
    if (accepted.clearError) setOwnError("");
    // A failed installation reports itself in the dialog, but never in place of another dialog (the slot holds one,
    // and the other would lose its work): the status is kept for "Check for Updates…".
    if (accepted.openDialog && (slot.current.value === null || slot.current.value.kind === "update")) setOpen(true);
  }, [setOpen]);

  useEffect(() => {
    if (!ready) return;
    const stop = subscribeEvent("update-status", accept);
    void commands.updateStatus().then((result) => {
      if (result.ok) accept(result.value);
    });
    return stop;
  }, [ready, accept]);

  useEffect(() => {
    const follow = (event: StorageEvent) => {
      if (event.key === AUTO_UPDATES_KEY || event.key === null) setAutomatic(automaticUpdates(storageGet(AUTO_UPDATES_KEY)));
    };
    window.addEventListener("storage", follow);
    return () => window.removeEventListener("storage", follow);
  }, []);

  useEffect(() => {
    if (!ready || checked.current || !status.enabled || !automatic) return;
    checked.current = true;
    void commands.checkUpdates(true).then((result) => {
      if (result.ok) accept(result.value);
    });
  }, [ready, status.enabled, automatic, accept]);

  const configureAutomatic = useCallback((on: boolean) => {
    storageSet(AUTO_UPDATES_KEY, on ? "true" : "false");
    setAutomatic(on);
  }, []);

  const check = useCallback(async () => {
    setOpen(true);
    setOwnError("");
    const result = await commands.checkUpdates(false);
    if (result.ok) accept(result.value);
    else setOwnError(result.error.message);
  }, [accept, setOpen]);

  const download = useCallback(async () => {
    setOwnError("");
    const result = await commands.downloadUpdate();
    if (result.ok) accept(result.value);
    else setOwnError(result.error.message);
  }, [accept]);

  const install = useCallback(async () => {
    setOwnError("");
    setOpen(false);
    const result = await commands.installUpdate();
    if (!result.ok) {
      setOwnError(result.error.message);
      setOpen(true);
    }
  }, [setOpen]);

  return {
    status,
    open,
    setOpen,
    error: ownError || status.error || "",
    automatic,
    configureAutomatic,
    check,
    download,
    install,
  };
}

export type UpdateClient = ReturnType<typeof useUpdateClient>;
