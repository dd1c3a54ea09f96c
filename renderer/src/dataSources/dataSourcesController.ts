// The data-source flows of a window: connecting the active console, routing failures to their prompt, and managing the project's sources.

import type { AppErrorRecord } from "../bridge/callCommand";
import { commands, databaseSessionStatuses } from "../api/commands";
import { sessionHasWork, type SessionController } from "../sessions/sessionController";
import type { CatalogRelation } from "../sql/partialCatalog";
import { cutCharacters } from "../text/wholeCharacters";
import { consolesOn, createCatalogLoads } from "./catalogLoads";
import { hostKeyOffer, sourceName, type ManagerTab } from "./connectionForm";
import { connectionIdentityKey, connectionTargetKey, storedTargetMatches } from "../records/connectionTarget";
import {
  BLOCKING_PREFIX,
  IDLE_TRANSACTION,
  connectionErrorText,
  errorText,
  isBlockingImportedSource,
  newSourceConfig,
} from "../records/connectionSettings";
import { sourceWithoutSecrets, withoutSecrets, type ConnectionConfig, type ImportedSource } from "../records/sourceRecords";
import type { PendingSourceRequest, SourceRequestKind } from "./sourcesGroup";
import type { SourcesWindow } from "./sourcesWindow";
import { waitingResume } from "./waitingRequest";

export const PENDING_BEFORE_CONNECT = "Commit, roll back, or revert pending changes before changing connections.";
export const PENDING_BEFORE_DISCONNECT = "Commit, roll back, or revert pending changes before disconnecting.";
export const PENDING_IN_EVERY_CONSOLE = "Commit, roll back, or revert pending changes in every console using this data source first.";
export const FINISH_BEFORE_CHANGING = "Finish pending work in every console using this data source before changing its connection settings.";
export const SERVICE_RESTART = "Could not reach the database service. Restart Sorvel and try again.";
export const UNRESOLVED_SSH = "The imported SSH configuration could not be resolved. Review this data source before connecting.";
export const DUPLICATE_FAILED = "The data source could not be duplicated.";
export const SOURCE_REMOVED_BEFORE_RENAME = "This data source was removed before it could be renamed.";
/** Names of copies keep this many characters before " copy". */
export const COPY_NAME_CHARACTERS = 115;

/** Connection failures the user fixes in a prompt or the Data Sources dialog. */
export const PROMPTED_CODES: ReadonlySet<string> = new Set(["CREDENTIAL_PROVIDER", "28P01", "SSH_AUTH_FAILED", "SSH_HOST_KEY_UNKNOWN"]);


export function createDataSources(get: () => SourcesWindow) {
  const profile = (id: string | null | undefined) => (id ? get().sources.latest.current.profiles.find((source) => source.id === id) ?? null : null);
  const blocked = (session: SessionController) =>
    session.drafts.current.size > 0 || session.transactionRef.current.state !== "idle" || get().results.gridOperationRunning();

  // The console's transaction is read again first unless a grid operation owns it; false when the project changed.
  const freshTransaction = async (session: SessionController): Promise<boolean> => {
    const generation = get().generation();
    if (!get().results.gridOperationRunning() && session.transactionRef.current.state !== "idle") {
      await get().results.syncTransaction(session);
    }
    return get().generation() === generation;
  };

  const resetDisconnected = (session: SessionController, keepResults: boolean) => {
    session.target.current = null;
    session.releases.current.clear();
    session.drafts.current.clear();
    session.set("profileId", null);
    session.set("connection", null);
    session.set("tunnel", null);
    session.set("metadata", null);
    session.set("transaction", IDLE_TRANSACTION);
    get().results.clearSessionResults(session, keepResults);
  };

  const manage = async (source?: ImportedSource | null, keepError = false) => {
    const win = get();
    const { sources } = win;
    if (sources.sourceMutation.current || win.closing()) return;
    const chosen = source ?? profile(win.activeTab()?.dataSourceId);
    const request = ++sources.managerRequest.current;
    const generation = win.generation();
    if (chosen) {
      const ready = await win.credentials.ensureCredentials(chosen);
      if (!ready || get().generation() !== generation || sources.managerRequest.current !== request || get().closing()) return;
    }
    win.openSourceDialog({ kind: "dataSources" });
    sources.update({
      managerInitialTab: "general",
      managerId: chosen?.id ?? null,
      config: chosen ? withoutSecrets(chosen.config) : newSourceConfig(),
      ...(keepError ? {} : { connectError: "", sshHostKey: null }),
    });
  };

  const openGettingStartedSource = (tab: ManagerTab) => {
    const win = get();
    win.closeGettingStarted();
    win.sources.managerRequest.current += 1;
    win.openSourceDialog({ kind: "dataSources" });
    win.sources.update({ managerInitialTab: tab, managerId: null, config: newSourceConfig(), connectError: "", sshHostKey: null });
  };

  const reviewSourceSettings = (source: ImportedSource, pending?: PendingSourceRequest | null) => {
    const warning = source.warnings?.find((text) => text.startsWith(BLOCKING_PREFIX));
    const text = warning ? warning.slice(BLOCKING_PREFIX.length).trimStart() : UNRESOLVED_SSH;
    const win = get();
    win.setStatusError(text);
    win.sources.update((state) => ({
      connectError: text,
      sourceErrors: { ...state.sourceErrors, [source.id]: text },
      pendingSourceRequest: pending ?? state.pendingSourceRequest,
    }));
    void manage(source, true);
  };

  const navigationFailure = (error: AppErrorRecord, source: ImportedSource, kind: SourceRequestKind, table?: CatalogRelation | null) => {
    const win = get();
    const settings = win.credentials.sourceConfig(source);
    const text = connectionErrorText(error, settings);
    win.setStatusError(text);
    win.sources.update((state) => ({ sourceErrors: { ...state.sourceErrors, [source.id]: text } }));
    if (error.code === "28P01" && !source.config.credentialSources?.databasePassword) {
      win.sources.update({ pendingSourceRequest: null });
      win.openSourceDialog({ kind: "passwordPrompt", prompt: { sourceId: source.id, kind, table: table ?? null, error: text } });
      return;
    }
    if (!error.code || !PROMPTED_CODES.has(error.code)) return;
    win.closeSourceDialog("passwordPrompt");
    win.sources.update({
      pendingSourceRequest: { sourceId: source.id, kind, table: table ?? null },
      connectError: text,
      sshHostKey: hostKeyOffer(error, settings),
    });
    void manage(source, true);
  };

  const catalog = createCatalogLoads(get, { navigationFailure, reviewSourceSettings });

  const connect = async (config: ConnectionConfig, sourceId: string, keepResults = false): Promise<boolean> => {
    const win = get();
    const session = win.activeSession();
    const generation = win.generation();
    session.lastConnectFailure.current = null;
    if (!(await freshTransaction(session))) return false;
    if (blocked(session)) {
      get().sources.update({ connectError: PENDING_BEFORE_CONNECT });
      return false;
    }
    session.set("connecting", true);
    get().sources.update({ connectError: "", sshHostKey: null });
    try {
      const reply = await session.api.connect(config);
      if (!reply.ok) {
        session.lastConnectFailure.current = reply.error;
        if (get().generation() === generation) {
          get().sources.update({ connectError: connectionErrorText(reply.error, config), sshHostKey: hostKeyOffer(reply.error, config) });
        }
        return false;
      }
      const ssh = config.ssh?.enabled ? config.ssh : null;
      session.catalogDirty = false;
      session.releases.current.clear();
      session.target.current = connectionTargetKey(config);
      session.set("profileId", sourceId);
      session.set("connection", reply.value);
      session.set("tunnel", ssh ? `${ssh.user}@${ssh.host}:${ssh.port}` : null);
      session.set("metadata", null);
      if (get().generation() !== generation) return false;
      get().closeSourceDialog("dataSources");
      get().sources.update({ config: withoutSecrets(config) });
      get().results.clearSessionResults(session, keepResults);
      await catalog.refreshSchema(sourceId);
      await get().results.syncTransaction(session);
      return get().generation() === generation;
    } catch {
      session.lastConnectFailure.current = { message: SERVICE_RESTART };
      if (get().generation() === generation) get().sources.update({ connectError: SERVICE_RESTART });
      return false;
    } finally {
      session.set("connecting", false);
    }
  };

  const connectSource = async (sourceId: string, config?: ConnectionConfig): Promise<boolean> => {
    const win = get();
    const session = win.activeSession();
    const source = profile(sourceId);
    if (!source || session.executionOperation.current || session.running !== null || session.refreshing) return false;
    if (isBlockingImportedSource(source)) {
      reviewSourceSettings(source, { sourceId, kind: "connect" });
      return false;
    }
    session.executionOperation.current = true;
    session.changed();
    try {
      if (!config && !(await win.credentials.ensureCredentials(source))) return false;
      const settings = config ?? get().credentials.sourceConfig(source, get().activeTab()?.schemaName ?? null);
      const connected = await connect(settings, sourceId);
      if (!connected) {
        const failure = session.lastConnectFailure.current;
        if (failure) navigationFailure(failure, source, "connect");
        else get().setStatusError(PENDING_BEFORE_CONNECT);
      }
      return connected;
    } finally {
      get().finishExecutionOperation(session);
    }
  };

  const disconnect = async (showInDialog = false, keepResults = false): Promise<boolean> => {
    const win = get();
    const session = win.activeSession();
    const generation = win.generation();
    const refuse = (message: string) => {
      get().setStatusError(message);
      if (showInDialog) get().sources.update({ connectError: message });
      return false;
    };
    if (!(await freshTransaction(session))) return false;
    if (blocked(session)) return refuse(PENDING_BEFORE_DISCONNECT);
    const reply = await session.api.disconnect();
    if (get().generation() !== generation) return false;
    if (!reply.ok) return refuse(errorText(reply.error));
    resetDisconnected(session, keepResults);
    get().setStatusError("");
    return true;
  };

  const usersOf = (sourceId: string) => get().sessions().filter((session) => session.connection && session.profileIdRef.current === sourceId);

  const saveProfile = async (source: ImportedSource): Promise<boolean> => {
    const win = get();
    const existing = profile(source.id);
    const changed = existing !== null && connectionIdentityKey(existing.config) !== connectionIdentityKey(source.config);
    const users = usersOf(source.id);
    const fail = (message: string) => {
      get().sources.update({ connectError: message });
      return false;
    };
    if (changed) {
      if (users.some((session) => sessionHasWork(session) || session.busy)) return fail(PENDING_IN_EVERY_CONSOLE);
      const statuses = await databaseSessionStatuses();
      if (!statuses.ok) return fail(errorText(statuses.error));
      const ids = new Set(users.map((session) => session.id || null));
      const pending = (statuses.value).some(
        (status) => ids.has(status.sessionId) && (status.error || (status.transaction && status.transaction.state !== "idle")),
      );
      if (pending) return fail(FINISH_BEFORE_CHANGING);
    }
    const generation = win.generation();
    const list = get().sources.latest.current.profiles;
    const saved = sourceWithoutSecrets(source);
    const next = list.some((item) => item.id === source.id) ? list.map((item) => (item.id === source.id ? saved : item)) : [...list, saved];
    const result = await get().saveProfiles(next);
    if (get().generation() !== generation) return false;
    if (!result.ok) return fail(result.error.message);
    get().sources.replaceProfiles(result.value);
    if (changed) {
      for (const session of users) {
        for (const id of get().results.gridResultIds(session)) session.releases.current.add(id);
        void session.manageResults([], () => true);
        get().results.clearSessionResults(session, true);
      }
      get().sources.update((state) => {
        const schemaCache = { ...state.schemaCache };
        delete schemaCache[source.id];
        return { schemaCache };
      });
    }
    const stored = await get().credentials.storeCredentials(saved, {
      password: source.config.password ?? "",
      sshPassword: source.config.ssh?.password ?? "",
      sshPassphrase: source.config.ssh?.passphrase ?? "",
    });
    if (!stored) return false;
    get().sources.update({ managerId: source.id, config: withoutSecrets(source.config) });
    return true;
  };

  const removeProfile = async (sourceId: string): Promise<boolean> => {
    const source = profile(sourceId);
    if (!source) return false;
    const fail = (message: string) => {
      get().sources.update({ connectError: message });
      get().setStatusError(message);
      return false;
    };
    const users = usersOf(sourceId);
    if (users.some((session) => sessionHasWork(session) || session.busy)) return fail(PENDING_IN_EVERY_CONSOLE);
    for (const session of users) {
      const reply = await session.api.disconnect();
      if (!reply.ok) return fail(errorText(reply.error));
      resetDisconnected(session, false);
    }
    const { credentials } = get();
    await credentials.ensureCredentials(source);
    const remembered = credentials.rememberedCredentials(source);
    const deleted = await commands.deleteCredentials(sourceId);
    if (!deleted.ok) return fail(deleted.error.message);
    const result = await get().saveProfiles(get().sources.latest.current.profiles.filter((item) => item.id !== sourceId));
    if (!result.ok) {
      await get().credentials.storeCredentials(source, remembered);
      return fail(result.error.message);
    }
    get().sources.replaceProfiles(result.value);
    get().sources.update((state) => {
      const schemaCache = { ...state.schemaCache };
      delete schemaCache[sourceId];
      return { schemaCache };
    });
    get().credentials.invalidateCredentials(sourceId);
    get().clearTabSources(sourceId);
    return true;
  };

  const duplicateSource = async (sourceId: string) => {
    const { sources } = get();
    if (sources.sourceMutation.current) return;
    sources.sourceMutation.current = true;
    sources.update({ sourceSaving: true });
    try {
      const source = profile(sourceId);
      if (!source || !(await get().credentials.ensureCredentials(source))) return;
      const remembered = get().credentials.rememberedCredentials(source);
      const copy: ImportedSource = {
        ...sourceWithoutSecrets(source),
        id: `local:${crypto.randomUUID()}`,
        sourceId: null,
        config: { ...withoutSecrets(source.config), name: `${cutCharacters(source.config.name, COPY_NAME_CHARACTERS)} copy` },
      };
      const result = await get().saveProfiles([...sources.latest.current.profiles, copy]);
      if (!result.ok) {
        get().setStatusError(DUPLICATE_FAILED);
        return;
      }
      sources.replaceProfiles(result.value);
      await get().credentials.storeCredentials(copy, remembered);
      const cached = sources.latest.current.schemaCache[sourceId];
      if (cached && storedTargetMatches(cached.target, source.config)) {
        sources.update((state) => ({ schemaCache: { ...state.schemaCache, [copy.id]: { ...cached, target: connectionTargetKey(copy.config) } } }));
      }
    } finally {
      sources.sourceMutation.current = false;
      sources.update({ sourceSaving: false });
    }
  };

  const importProfiles = async (imported: ImportedSource[]): Promise<boolean> => {
    const win = get();
    const generation = win.generation();
    const existing = win.sources.latest.current.profiles;
    const merged = imported.map((source) => {
      const previous = existing.find((item) => item.id === source.id);
      return source.sshImportState === "missing" && previous?.config.ssh ? { ...source, config: { ...source.config, ssh: previous.config.ssh } } : source;
    });
    const ids = new Set(merged.map((source) => source.id));
    const list = [...existing.filter((item) => !ids.has(item.id)), ...merged.map(sourceWithoutSecrets)];
    const result = await win.saveProfiles(list);
    if (!result.ok || get().generation() !== generation) {
      if (!result.ok) get().sources.update({ connectError: result.error.message });
      return false;
    }
    get().sources.replaceProfiles(result.value);
    for (const source of merged) {
      if (!(await get().credentials.importProfileCredentials(source)) || get().generation() !== generation) return false;
    }
    return true;
  };

  /** The request is done: the dialog or prompt it waited in closes. */
  const closeWaitingDialogs = () => {
    get().sources.update({ pendingSourceRequest: null });
    get().closeSourceDialog();
  };

  /**
   * Completes the request that waited for the Data Sources dialog when it is for this source, as that request
   * (true or false as it went), or null when there is none; one for another source is dropped.
   */
  const completePendingRequest = async (config: ConnectionConfig, sourceId: string): Promise<boolean | null> => {
    const pending = get().sources.latest.current.pendingSourceRequest;
    if (pending && pending.sourceId !== sourceId) get().sources.update({ pendingSourceRequest: null });
    if (!pending || pending.sourceId !== sourceId || pending.kind === "connect") return null;
    const resume = waitingResume(pending);
    let done: boolean;
    switch (resume.kind) {
      case "catalog": {
        const retried = get().waiting.retryCatalog(resume.request, sourceId, config);
        // The navigation gave the request up meanwhile: nothing waits, the dialog connects.
        if (retried === null) {
          get().sources.update({ pendingSourceRequest: null });
          return null;
        }
        done = await retried;
        break;
      }
      case "assistant":
        done = await get().waiting.connectAssistant(config);
        break;
      case "introspect":
        done = await catalog.introspectSource(sourceId, true, config);
        break;
      case "object":
        done = await catalog.refreshObject(resume.table, sourceId, config);
        break;
      case "connect":
        done = await connectSource(sourceId, config);
    }
    // The failure that sent the request here is over once it went through.
    if (done) {
      get().sources.update((state) => ({
        sourceErrors: Object.fromEntries(Object.entries(state.sourceErrors).filter(([id]) => id !== sourceId)),
      }));
      closeWaitingDialogs();
    }
    return done;
  };

  /** The Data Sources dialog's Connect where no query execution controller takes it: the waiting request, else a connection. */
  const connectFromManager = async (config: ConnectionConfig, sourceId: string): Promise<boolean> => {
    const generation = get().generation();
    if ((await completePendingRequest(config, sourceId)) !== null) return get().generation() === generation;
    const connected = await connect(config, sourceId);
    if (connected) {
      closeWaitingDialogs();
      get().bindActiveTab(sourceId, get().activeTab()?.schemaName ?? null);
    }
    return get().generation() === generation;
  };

  /**
   * The rename dialog's confirm for a data source: true when it may close, false when the project changed meanwhile;
   * a failure is thrown with the sentence the dialog shows.
   */
  const renameSource = async (sourceId: string, name: string): Promise<boolean> => {
    const win = get();
    const generation = win.generation();
    const list = win.sources.latest.current.profiles;
    if (!list.some((source) => source.id === sourceId)) throw new Error(SOURCE_REMOVED_BEFORE_RENAME);
    const result = await win.saveProfiles(
      list.map((source) => (source.id === sourceId ? { ...source, config: { ...source.config, name } } : source)),
    );
    if (get().generation() !== generation) return false;
    if (!result.ok) throw new Error(result.error.message);
    const now = get();
    now.sources.replaceProfiles(result.value);
    // The console bound to the source and the open connection form show the new name at once.
    const session = now.activeSession();
    if (session.profileId === sourceId && session.connection) session.set("connection", { ...session.connection, name });
    if (now.sources.latest.current.managerId === sourceId) {
      now.sources.update((state) => ({ config: { ...state.config, name } }));
    }
    return true;
  };

  return {
    ...catalog,
    renameSource,
    connect,
    connectSource,
    disconnect,
    navigationFailure,
    reviewSourceSettings,
    manage,
    openGettingStartedSource,
    saveProfile,
    removeProfile,
    duplicateSource,
    importProfiles,
    completePendingRequest,
    connectFromManager,
    consolesOn: (source: ImportedSource) => consolesOn(get(), source),
    sourceName,
  };
}

export type DataSources = ReturnType<typeof createDataSources>;
