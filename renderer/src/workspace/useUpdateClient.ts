// The update client of a window: status events, the automatic check once per window, and the dialog's commands.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../bridge/commands";
import { subscribeEvent } from "../bridge/events";
import { storageGet, storageSet } from "../preferences/storage";
import { acceptStatus, AUTO_UPDATES_KEY, automaticUpdates, INITIAL_UPDATE_STATUS, type UpdateStatus } from "./updateClient";

export function useUpdateClient(ready: boolean) {
  const [status, setStatus] = useState<UpdateStatus>(INITIAL_UPDATE_STATUS);
  const statusRef = useRef(status);
  const [open, setOpen] = useState(false);
  const [ownError, setOwnError] = useState("");
  const [automatic, setAutomatic] = useState(() => automaticUpdates(storageGet(AUTO_UPDATES_KEY)));
  const checked = useRef(false);

  const accept = useCallback((incoming: unknown) => {
    const accepted = acceptStatus(statusRef.current, incoming);
    if (!accepted) return;
    statusRef.current = accepted.status;
    setStatus(accepted.status);
    if (accepted.clearError) setOwnError("");
    if (accepted.openDialog) setOpen(true);
  }, []);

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
  }, [accept]);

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
  }, []);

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
