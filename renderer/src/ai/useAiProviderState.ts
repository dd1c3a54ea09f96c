// The window's AI provider state: statuses from the native side and its events, the stored choices, and the derived
// facts of providerState.ts. Late replies are dropped by per-kind counters.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { commands } from "../api/commands";
import { subscribeEvent } from "../bridge/events";
import { storageGet, storageSet } from "../preferences/storage";
import { CLOUD_REVISION_KEY, INLINE_KEY, LOCAL_MODEL_KEY, PROVIDER_KEY, deriveProviderState, preferredLocalModel, readChoice, validLocalStatus, type ProviderChoice } from "./providerState";
import type { CloudStatus, InstalledId, LocalStatus } from "../records/assistantRecords";
import type { InstalledStatus } from "../records/assistantRecords";

const LOCAL_UNAVAILABLE = "Local AI status is unavailable. Refresh status to retry.";
const CLOUD_UNAVAILABLE = "Cloud AI status is unavailable. Refresh status to retry.";
const INSTALLED_UNAVAILABLE = "Installed assistant status is unavailable.";
const PREFERENCES_UNSAVED = "AI preferences could not be saved. Changes apply to this window until it closes.";
const FOCUS_REFRESH_MS = 1500;

function validInstalled(value: unknown): value is InstalledStatus {
  return typeof value === "object" && value !== null && Array.isArray((value as InstalledStatus).providers);
}

export function useAiProviderState() {
  const [choice, setChoice] = useState<ProviderChoice>(() => readChoice(storageGet(PROVIDER_KEY)));
  const [storedModel, setStoredModel] = useState(() => storageGet(LOCAL_MODEL_KEY) ?? "");
  const [inlineEnabled, setInlineState] = useState(() => storageGet(INLINE_KEY) !== "false");
  const [local, setLocal] = useState<LocalStatus | null>(null);
  const [cloud, setCloudState] = useState<CloudStatus | null>(null);
  const [installed, setInstalled] = useState<InstalledStatus | null>(null);
  const [errors, setErrors] = useState<{ status: string; installed: string; preferences: string }>({ status: "", installed: "", preferences: "" });
  const counters = useRef({ refresh: 0, local: 0, cloud: 0, installed: 0, installedRevision: -1, focusAt: 0 });
  const alive = useRef(true);

  const receiveInstalled = useCallback((status: unknown) => {
    if (!validInstalled(status)) return;
    if (status.revision < counters.current.installedRevision) return;
    counters.current.installedRevision = status.revision;
    counters.current.installed += 1;
    setInstalled(status);
    setErrors((e) => ({ ...e, installed: "" }));
  }, []);

  const refreshInstalled = useCallback(async () => {
    const started = ++counters.current.installed;
    const reply = await commands.installedAssistantStatus();
    if (!alive.current || started !== counters.current.installed) return;
    if (reply.ok && validInstalled(reply.value)) receiveInstalled(reply.value);
    else {
      setInstalled(null);
      setErrors((e) => ({ ...e, installed: reply.ok ? INSTALLED_UNAVAILABLE : reply.error.message }));
    }
  }, [receiveInstalled]);

  const refresh = useCallback(async () => {
    const c = counters.current;
    const started = { refresh: ++c.refresh, local: c.local, cloud: c.cloud };
    try {
      const [localReply, cloudReply] = await Promise.all([commands.assistantStatus(), commands.aiCloudStatus()]);
      if (!alive.current || started.refresh !== c.refresh) return;
      const messages: string[] = [];
      if (started.local === c.local) {
        if (localReply.ok && validLocalStatus(localReply.value)) setLocal(localReply.value);
        else messages.push(localReply.ok ? LOCAL_UNAVAILABLE : localReply.error.message);
      }
      if (started.cloud === c.cloud) {
        const value = cloudReply.ok ? (cloudReply.value) : null;
        if (value && typeof value === "object" && value.config) setCloudState(value);
        else {
          setCloudState(null);
          messages.push(cloudReply.ok ? CLOUD_UNAVAILABLE : cloudReply.error.message);
        }
      }
      setErrors((e) => ({ ...e, status: messages.join(" ") }));
    } catch {
      if (alive.current) setErrors((e) => ({ ...e, status: "AI status is unavailable. Refresh status to retry." }));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void refresh();
    const stopStatus = subscribeEvent(
      "assistant-status",
      (payload) => {
        counters.current.local += 1;
        if (validLocalStatus(payload)) setLocal(payload);
        else setErrors((e) => ({ ...e, status: LOCAL_UNAVAILABLE }));
      },
      () => setErrors((e) => ({ ...e, status: "AI model status is unavailable. Open AI settings to retry." })),
    );
    const stopInstalled = subscribeEvent("installed-assistants-changed", receiveInstalled, () =>
      setErrors((e) => ({ ...e, installed: "Installed assistant settings could not be monitored. Reopen Sorvel to retry." })),
    );
    void refreshInstalled();
    const onFocus = () => {
      const now = Date.now();
      if (now - counters.current.focusAt < FOCUS_REFRESH_MS) return;
      counters.current.focusAt = now;
      void refresh();
      void refreshInstalled();
    };
    const onStorage = (event: StorageEvent) => {
      const all = event.key === null;
      if (all || event.key === LOCAL_MODEL_KEY) setStoredModel(storageGet(LOCAL_MODEL_KEY) ?? "");
      if (all || event.key === INLINE_KEY) setInlineState(storageGet(INLINE_KEY) !== "false");
      if (all || event.key === PROVIDER_KEY) setChoice(readChoice(storageGet(PROVIDER_KEY)));
      if (all || event.key === CLOUD_REVISION_KEY) void refresh();
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("storage", onStorage);
    return () => {
      alive.current = false;
      stopStatus();
      stopInstalled();
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("storage", onStorage);
    };
  }, [refresh, refreshInstalled, receiveInstalled]);

  const store = useCallback((key: string, value: string) => {
    setErrors((e) => ({ ...e, preferences: storageSet(key, value) ? "" : PREFERENCES_UNSAVED }));
  }, []);
  const setProvider = useCallback((next: ProviderChoice) => {
    setChoice(next);
    store(PROVIDER_KEY, next);
  }, [store]);
  const setModel = useCallback((id: string) => {
    setStoredModel(id);
    store(LOCAL_MODEL_KEY, id);
  }, [store]);
  const setInlineEnabled = useCallback((flag: boolean) => {
    setInlineState(flag);
    store(INLINE_KEY, flag ? "true" : "false");
  }, [store]);
  const setCloud = useCallback((status: CloudStatus) => {
    counters.current.cloud += 1;
    setCloudState(status);
    storageSet(CLOUD_REVISION_KEY, crypto.randomUUID());
  }, []);
  const configureInstalled = useCallback(
    async (provider: InstalledId, approved: boolean): Promise<string | null> => {
      if (!installed) return "Installed assistant status is not ready yet.";
      const reply = await commands.configureInstalledAssistant(provider, approved, installed.revision);
      if (reply.ok) {
        receiveInstalled(reply.value);
        return null;
      }
      void refreshInstalled();
      return reply.error.message;
    },
    [installed, receiveInstalled, refreshInstalled],
  );

  const modelId = preferredLocalModel(local, storedModel);
  const derived = useMemo(() => deriveProviderState(choice, local, cloud, installed, modelId), [choice, local, cloud, installed, modelId]);
  const error = [errors.status, errors.preferences].filter(Boolean).join(" ");
  return {
    ...derived,
    status: local,
    cloud,
    choice,
    modelId,
    inlineEnabled,
    installedStatus: installed,
    installedError: errors.installed,
    error,
    refresh: () => Promise.all([refresh(), refreshInstalled()]).then(() => undefined),
    configureInstalled,
    setCloud,
    setProvider,
    setModel,
    setInlineEnabled,
    cloudRevision: cloud?.revision ?? null,
  };
}

export type AiProviderState = ReturnType<typeof useAiProviderState>;
