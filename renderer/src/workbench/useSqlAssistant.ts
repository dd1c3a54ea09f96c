// The window's assistant controller: the context every AI chat message carries, a temporary connection when the
// chosen data source is not connected, proposals applied to (or opened beside) the console they were made for,
// references opened from answers, and the editor's inline suggestions wired to `ai_inline`.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import type { CommandResult } from "../bridge/callCommand";
import { closeDatabaseSession, commands, createDatabaseApi } from "../api/commands";
import { connectionErrorText, isBlockingImportedSource } from "../records/connectionSettings";
import { connectionTargetKey } from "../records/connectionTarget";
import { PENDING_BEFORE_CONNECT } from "../dataSources/dataSourcesController";
import type { ConnectionConfig, ConnectionInfo, ImportedSource } from "../records/sourceRecords";
import { parsePlan } from "../sql/plan";
import { symbolFromTarget } from "../sql/symbolRecords";
import { quoteIdentifier } from "../sql/quote";
import { nextFrame } from "../common/nextFrame";
import { held } from "./modal";
import type { DataSources } from "../dataSources/dataSourcesController";
import type { WindowState } from "./windowState";
import { newTabRefusal, replacementRefusal } from "../records/storeLimits";
import type { ProjectScope } from "./useProjectScope";
import { aiErrorContext, applyToCapturedTarget, captureEditorTarget, type AssistantContext, type AssistantMode, type EditorTarget } from "../ai/aiContext";
import { lazyModule } from "../common/lazyModule";
import type { CatalogReference } from "../ai/answerReferences";
import type { PreparedContext } from "../ai/useChatRequest";
import type { ChatContext, ProposalTarget } from "../ai/chatConversation";
import type { InlineCompletionSettings, InlineStatus } from "../ai/inlineSuggestion";
import { useAiProviderState } from "../ai/useAiProviderState";

// The tables a message's SQL names are read with the SQL parser, which the first render does without.
const schemaContextModule = lazyModule(() => import("../ai/schemaContext"));
type SelectSchemaContext = typeof import("../ai/schemaContext").selectSchemaContext;

export const SELECTION_CHANGING = "The query selection is still changing. Try sending again.";
export const CONTEXT_CHANGED_BEFORE_CONNECT = "The AI context changed before connecting. Send your message again.";
export const CONTEXT_CHANGED_CREDENTIALS = "The AI context changed while loading credentials. Send your message again.";
export const CONTEXT_CHANGED_CONNECTING = "The AI context changed while connecting. Send your message again.";
export const NO_SOURCE = "Choose an available data source before asking about its schema.";
export const REVIEW_IMPORTED = "Review this data source’s imported SSH settings in Data Sources before sending. Your message is retained.";
export const CREDENTIALS_FAILED = "Saved credentials could not be loaded. Check keyring access or connect this data source, then send again.";
export const PROJECT_CHANGED = "The original project changed. Return to it before using this proposal.";
export const SOURCE_CHANGED = "The original data source changed. Generate a new proposal.";
export const RETURN_TO_CONSOLE = "Return to the original query console to apply this proposal, or open it in a new console.";
export const WAIT_TO_APPLY = "Wait for the current operation to finish before applying this proposal.";
export const SQL_CHANGED = "The original SQL changed. Generate a new proposal.";
export const WORKSPACE_BUSY = "The workspace is busy. Try opening this proposal again.";
export const RETURN_FOR_REFERENCE = "Return to the original console and data source to open this reference.";
export const ASSISTANT_SOURCE_CHANGED = "The data source or project changed. Reopen the assistant in the intended source.";
export const ASSISTANT_WAIT = "Wait for the current database operation to finish, then connect again.";
export const ASSISTANT_REVIEW_IMPORTED = "Review this data source’s imported SSH settings before connecting. Your request is retained.";
export const ASSISTANT_CREDENTIALS = "Saved credentials could not be loaded. Check system keyring access and try connecting again.";

const message = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback;

/** What the assistant reaches of the window once it is built: the data sources and the window state. */
export interface AssistantWindow {
  dataSources: DataSources;
  workspace: WindowState;
}

export function useSqlAssistant(workspace: WindowState, projectScope: ProjectScope, appRef: MutableRefObject<AssistantWindow | null>) {
  const ai = useAiProviderState();
  const { aiChatBusy, setAiChatBusy } = workspace.assistant;
  const [inlineStatus, setInlineStatus] = useState<{ state: InlineStatus; message?: string }>({ state: "idle" });
  // The query assistant is open while the window's modal slot holds its context.
  const { open: openModal, close: closeModal } = workspace.dialogs;
  const assistantContext = held(workspace.dialogs.modal, "queryAssistant")?.context ?? null;
  const setAssistantContext = useCallback(
    (context: AssistantContext | null) => (context ? openModal({ kind: "queryAssistant", context }) : closeModal("queryAssistant")),
    [openModal, closeModal],
  );
  const inlineRequests = useRef(new Set<string>());
  const assistantContextRef = useRef<AssistantContext | null>(null);
  assistantContextRef.current = assistantContext;

  const { editor, sources, sessions, projects } = workspace;
  const active = editor.active;
  const profiles = sources.profiles;
  const source = active?.dataSourceId ? (profiles.find((p) => p.id === active.dataSourceId) ?? null) : null;
  const catalog = sources.selectedMetadata ?? null;
  const session = sessions.databaseSession;
  const projectId = projectScope.currentProject?.id ?? "";
  const sourceKey = source ? connectionTargetKey(source.config) : null;
  const configFor = (entry: ImportedSource, schemaName: string | null | undefined): ConnectionConfig =>
    sources.credentials.sourceConfig(entry, schemaName);
  const connection = session.connection as ConnectionInfo | null;
  const aiChatConnectionId =
    connection && source && session.profileIdRef.current === source.id && session.target.current === connectionTargetKey(configFor(source, active?.schemaName))
      ? connection.sessionId
      : null;
  // The shown catalog is rebuilt on every render; its sources (the cached and the live catalog) change only on a load.
  const cachedCatalog = source ? sources.schemaCache[source.id]?.schema : undefined;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const aiMetadataRevision = useMemo(() => crypto.randomUUID(), [cachedCatalog, session.metadata, source?.id]);
  const providerScope = ai.provider.kind === "installed" ? ai.provider.provider : ai.provider;
  const aiScopeKey = JSON.stringify([
    projectId,
    active?.id ?? null,
    source?.id ?? null,
    sourceKey,
    active?.schemaName ?? null,
    providerScope,
    ai.choice === "cloud" ? (ai.cloud?.config ?? null) : null,
  ]);
  const closing = projects.closing;
  const requestScopeKey = JSON.stringify([
    aiScopeKey,
    aiChatConnectionId,
    aiMetadataRevision,
    ai.ready,
    ai.choice === "cloud" ? ai.cloudRevision : null,
    closing,
    projectScope.switching,
  ]);

  // Everything below reads the newest render through this record.
  const now = useRef({ workspace, projectScope, ai, source, catalog, aiChatConnectionId, aiScopeKey, sourceKey });
  now.current = { workspace, projectScope, ai, source, catalog, aiChatConnectionId, aiScopeKey, sourceKey };

  const planContext = (() => {
    const statement = workspace.results.selectedResult?.statement;
    const model = statement ? parsePlan(statement) : undefined;
    return model ? JSON.stringify(model.raw) : null;
  })();

  /** The chat's context; a request's tables are chosen by `select` (the preview shown before sending has none). */
  const chatContext = useCallback((request: string | undefined, select: SelectSchemaContext | null): ChatContext | null => {
    const { workspace: w, projectScope: scope, source: src, catalog: info, aiChatConnectionId: connectionId, aiScopeKey: scopeKey, sourceKey: key } = now.current;
    const tab = w.editor.active;
    if (!tab || !scope.currentProject || w.projects.closingRef.current || scope.switching || !scope.ready) return null;
    const snapshot = w.editor.editor.current?.selectionSnapshot();
    const valid = Boolean(snapshot && snapshot.sessionId === tab.id && snapshot.document === tab.sql);
    if (request && !valid) throw new Error(SELECTION_CHANGING);
    const target = captureEditorTarget(tab.id, tab.sql, valid && snapshot ? { from: snapshot.from, to: snapshot.to } : null);
    const currentSql = tab.sql.slice(target.from, target.to);
    const preview = !request;
    const chosen = preview || !select ? { tables: [], foreignKeys: [], connectionId } : select(currentSql, info, connectionId, request);
    const statement = w.results.selectedResult?.statement;
    const plan = statement ? parsePlan(statement) : undefined;
    return {
      scopeKey,
      preview,
      hasDataSource: Boolean(src),
      availableTableCount: src ? (info?.tables.length ?? 0) : 0,
      availableTables: src ? (info?.tables ?? []) : [],
      projectName: scope.projectName,
      sourceName: src?.config.name ?? "No data source",
      ...(src ? { schemaTargetLabel: w.sources.schemaTargetLabel } : {}),
      documentName: tab.name,
      target: { target, projectId: scope.currentProject.id, sourceId: src?.id ?? null, sourceIdentity: key, schemaName: tab.schemaName ?? null },
      request: {
        currentSql,
        selectedSql: target.from !== 0 || target.to !== tab.sql.length,
        searchPath: tab.schemaName ? [tab.schemaName] : [],
        tables: chosen.tables,
        foreignKeys: chosen.foreignKeys,
        connectionId: chosen.connectionId,
      },
      errorContext: aiErrorContext(tab.error ?? null),
      planContext: plan ? JSON.stringify(plan.raw) : null,
    };
  }, []);

  const getAiChatContext = useCallback(
    async (request = ""): Promise<ChatContext | null> =>
      chatContext(request, request ? (await schemaContextModule.load()).selectSchemaContext : null),
    [chatContext],
  );

  /** A sentence when the proposal's project or data source is no longer the one it was made for. */
  const targetProblem = useCallback((target: ProposalTarget): string | null => {
    const { projectScope: scope, workspace: w } = now.current;
    if (scope.currentProject?.id !== target.projectId) return PROJECT_CHANGED;
    if (target.sourceId) {
      const entry = w.sources.latest.current.profiles.find((p) => p.id === target.sourceId);
      if (!entry || connectionTargetKey(entry.config) !== target.sourceIdentity) return SOURCE_CHANGED;
    }
    return null;
  }, []);

  const prepareAiChatContext = useCallback(
    async (context: ChatContext, stillWanted: () => boolean): Promise<PreparedContext> => {
      const generation = now.current.workspace.projects.projectGeneration.current;
      const valid = () =>
        stillWanted() &&
        now.current.workspace.projects.projectGeneration.current === generation &&
        !now.current.workspace.projects.closingRef.current &&
        targetProblem(context.target) === null;
      if (!valid()) throw new Error(CONTEXT_CHANGED_BEFORE_CONNECT);
      const sourceId = context.target.sourceId;
      if (!sourceId || context.request.connectionId) return { context, release: () => undefined };
      const w = now.current.workspace;
      const entry = w.sources.latest.current.profiles.find((p) => p.id === sourceId);
      if (!entry) throw new Error(NO_SOURCE);
      if (isBlockingImportedSource(entry)) throw new Error(REVIEW_IMPORTED);
      if (!(await w.sources.credentials.ensureCredentials(entry))) throw new Error(CREDENTIALS_FAILED);
      if (!valid()) throw new Error(CONTEXT_CHANGED_CREDENTIALS);
      const sessionId = crypto.randomUUID();
      let released = false;
      const release = async () => {
        if (released) return;
        released = true;
        const reply = await closeDatabaseSession(sessionId);
        const latest = now.current.workspace;
        if (!reply.ok && latest.projects.projectGeneration.current === generation) {
          // The window's idle-session clean-up closes it later, this one first.
          latest.sessions.databaseSessions.controllerFor(sessionId);
          latest.assistant.aiSessionCleanup.set(sessionId, (latest.assistant.aiSessionCleanup.get(sessionId) ?? 0) + 1);
          latest.sessions.setSessionCleanupRevision((value) => value + 1);
        }
      };
      const config = w.sources.credentials.sourceConfig(entry, context.target.schemaName);
      const reply = await createDatabaseApi(sessionId).connect(config);
      if (!reply.ok) {
        await release();
        throw new Error(`Could not read this data source’s schema. ${connectionErrorText(reply.error, config)} Check Data Sources, then send again.`);
      }
      if (!valid()) {
        await release();
        throw new Error(CONTEXT_CHANGED_CONNECTING);
      }
      const info = reply.value;
      return { context: { ...context, request: { ...context.request, connectionId: info.sessionId } }, release };
    },
    [targetProblem],
  );

  const applyAiChat = useCallback(
    (target: ProposalTarget, sql: string): string | null => {
      const problem = targetProblem(target);
      if (problem) return problem;
      const { workspace: w, projectScope: scope } = now.current;
      const tab = w.editor.tabsRef.current.find((t) => t.id === target.target.tabId);
      const activeTab = w.editor.active;
      if (!tab || tab.definition || activeTab?.id !== tab.id || (tab.dataSourceId ?? null) !== target.sourceId || (tab.schemaName ?? null) !== target.schemaName) {
        return RETURN_TO_CONSOLE;
      }
      const session = w.sessions.databaseSession;
      if (w.projects.closingRef.current || scope.switching || scope.externalDialog || session.running !== null || w.results.gridBusy) return WAIT_TO_APPLY;
      try {
        applyToCapturedTarget(target.target, tab.id, tab.sql, sql);
      } catch (error) {
        return message(error, SQL_CHANGED);
      }
      const tooLarge = replacementRefusal(tab.sql, target.target, sql);
      if (tooLarge) return tooLarge;
      const handle = w.editor.editor.current;
      if (!handle) return RETURN_TO_CONSOLE;
      handle.selectRange(target.target.from, target.target.to);
      handle.insert(sql);
      handle.focus();
      return null;
    },
    [targetProblem],
  );

  const openAiConsole = useCallback(
    (target: ProposalTarget, sql: string): string | null => {
      const problem = targetProblem(target);
      if (problem) return problem;
      const refusal = newTabRefusal(now.current.workspace.editor.tabsRef.current, sql);
      if (refusal) return refusal;
      const tab = now.current.projectScope.addTab(sql, target.sourceId, target.schemaName);
      return tab ? null : WORKSPACE_BUSY;
    },
    [targetProblem],
  );

  const revealAiReference = useCallback(
    (target: ProposalTarget, reference: CatalogReference) => {
      const { workspace: w, projectScope: scope, catalog: info } = now.current;
      const tab = w.editor.active;
      if (
        !tab ||
        tab.id !== target.target.tabId ||
        (tab.dataSourceId ?? null) !== target.sourceId ||
        (tab.schemaName ?? null) !== target.schemaName ||
        !target.sourceId ||
        targetProblem(target) !== null ||
        scope.projectBusy
      ) {
        w.dialogs.setStatusError(RETURN_FOR_REFERENCE);
        return;
      }
      const objectTarget =
        reference.kind === "table"
          ? { kind: "table" as const, schema: reference.schema, name: reference.name }
          : { kind: "column" as const, schema: reference.schema, name: reference.name, table: reference.table };
      const symbol = symbolFromTarget(objectTarget, info);
      const table = info?.tables.find((t) => t.schema === reference.schema && t.name === (reference.kind === "table" ? reference.name : reference.table));
      const known = Boolean(table) && (reference.kind === "table" || table?.columns.some((c) => c.name === reference.name));
      scope.navigation.controller.navigateSymbol(symbol, Boolean(info && !info.catalog?.stale && known));
    },
    [targetProblem],
  );

  const openAssistant = useCallback(async (mode: AssistantMode = "generate") => {
    const { workspace: w, projectScope: scope, source: src, catalog: info, aiChatConnectionId: connectionId, sourceKey: key } = now.current;
    const tab = w.editor.active;
    if (!scope.currentProject || scope.projectBusy || scope.updates.open || !tab) return;
    w.dialogs.setSourceMenu(false);
    const snapshot = w.editor.editor.current?.selectionSnapshot();
    let target: EditorTarget | null = null;
    try {
      const valid = snapshot && snapshot.sessionId === tab.id && snapshot.document === tab.sql;
      target = captureEditorTarget(tab.id, tab.sql, valid ? { from: snapshot.from, to: snapshot.to } : null);
    } catch (error) {
      if (mode !== "generate") {
        w.dialogs.setStatusError(message(error, ""));
        return;
      }
    }
    let schema = info;
    const session = w.sessions.databaseSession;
    if (src && connectionId && info?.catalog?.complete === false) {
      // Tables and columns the assistant offers come from the whole catalog, not the summary.
      const generation = w.projects.projectGeneration.current;
      const app = appRef.current;
      if (!app) return;
      await app.dataSources.refreshSchema(src.id, true);
      const latest = now.current;
      if (
        session.lastSchemaFailure.current ||
        latest.workspace.projects.projectGeneration.current !== generation ||
        latest.projectScope.currentProject?.id !== scope.currentProject.id
      ) {
        return;
      }
      schema = session.metadata ?? info;
      const current = latest.workspace.editor.tabsRef.current.find((t) => t.id === tab.id);
      if (target && current?.sql !== target.document) {
        latest.workspace.dialogs.setStatusError("The SQL document changed while the assistant was opening. Select SQL again.");
        return;
      }
    }
    setAssistantContext({
      mode,
      target,
      errorContext: aiErrorContext(tab.error ?? null),
      generation: w.projects.projectGeneration.current,
      projectId: scope.currentProject.id,
      sourceId: src?.id ?? null,
      sourceIdentity: key,
      schemaName: tab.schemaName ?? null,
      schema: schema ? structuredClone(schema) : null,
      sql: target ? tab.sql.slice(target.from, target.to) : "",
      sourceName: src?.config.name ?? "No data source",
      connectionId,
    });
  }, [appRef, setAssistantContext]);

  const closeAssistant = useCallback(() => {
    setAssistantContext(null);
    nextFrame(() => appRef.current?.workspace.editor.editor.current?.focus());
  }, [appRef, setAssistantContext]);

  // The open assistant context follows its console: it loses the connection when the console leaves the context's
  // source, and takes the console's session and catalog once connected to it with a complete catalog.
  useEffect(() => {
    const context = assistantContextRef.current;
    if (!context?.sourceId) return;
    const { source: src, sourceKey: key, catalog: info, aiChatConnectionId: connectionId } = now.current;
    const same = src?.id === context.sourceId && key === context.sourceIdentity;
    const usable = same && connectionId !== null && info !== null && info.catalog?.complete !== false;
    if (usable) {
      setAssistantContext({ ...context, connectionId, schema: structuredClone(info) });
    } else if (context.connectionId !== null && (!same || connectionId === null)) {
      setAssistantContext({ ...context, connectionId: null });
    }
  }, [aiChatConnectionId, aiMetadataRevision, source?.id, sourceKey, setAssistantContext]);

  /**
   * Connects the console for the open assistant context, with the context's schema as its search path. From the Data
   * Sources dialog or the password prompt, where the request waited, their settings are used and they do not count
   * as work in the way.
   */
  const connectAssistantSource = useCallback(async (fromDialog?: ConnectionConfig): Promise<CommandResult<null>> => {
    const refuse = (text: string): CommandResult<null> => ({ ok: false, error: { message: text } });
    const context = assistantContextRef.current;
    const valid = () => {
      const { workspace: w, projectScope: scope } = now.current;
      const entry = context?.sourceId ? w.sources.latest.current.profiles.find((p) => p.id === context.sourceId) : null;
      return context && entry && scope.currentProject?.id === context.projectId &&
        w.projects.projectGeneration.current === context.generation && connectionTargetKey(entry.config) === context.sourceIdentity
        ? entry
        : null;
    };
    const entry = valid();
    const app = appRef.current;
    if (!context || !entry || !app) return refuse(ASSISTANT_SOURCE_CHANGED);
    const w = now.current.workspace;
    const session = w.sessions.databaseSession;
    const scope = now.current.projectScope;
    const beside = fromDialog ? scope.projectBusyBeside("queryAssistant", "dataSources", "passwordPrompt") : scope.projectBusyBeside("queryAssistant");
    if (session.executionOperation.current || session.running !== null || session.refreshing || beside || !scope.ready) {
      return refuse(ASSISTANT_WAIT);
    }
    if (isBlockingImportedSource(entry)) {
      app.dataSources.reviewSourceSettings(entry, { sourceId: entry.id, kind: "assistant" });
      return refuse(ASSISTANT_REVIEW_IMPORTED);
    }
    session.executionOperation.current = true;
    session.changed();
    try {
      if (!fromDialog && !(await w.sources.credentials.ensureCredentials(entry))) return refuse(ASSISTANT_CREDENTIALS);
      if (!valid()) return refuse("The assistant context changed before connecting.");
      const settings = fromDialog
        ? { ...fromDialog, searchPath: context.schemaName ? quoteIdentifier(context.schemaName) : fromDialog.searchPath ?? null }
        : w.sources.credentials.sourceConfig(entry, context.schemaName);
      session.lastConnectFailure.current = null;
      if (!(await app.dataSources.connect(settings, entry.id, true))) {
        const failure = session.lastConnectFailure.current;
        if (!failure) return refuse(PENDING_BEFORE_CONNECT);
        app.dataSources.navigationFailure(failure, entry, "assistant");
        return { ok: false, error: failure };
      }
      if (!valid()) return refuse("The assistant context changed while connecting.");
      if (session.metadata?.catalog?.complete === false) {
        await app.dataSources.refreshSchema(entry.id, true);
        const failure = session.lastSchemaFailure.current;
        if (failure) return { ok: false, error: failure };
      }
      return { ok: true, value: null };
    } finally {
      session.executionOperation.current = false;
      session.changed();
      w.sessions.setSessionCleanupRevision((value) => value + 1);
    }
  }, [appRef]);

  /** Replaces the captured range with the query assistant's result; a sentence on refusal. */
  const replaceSuggestedQuery = useCallback(
    (sql: string): string | null => {
      const context = assistantContextRef.current;
      const { workspace: w, projectScope: scope } = now.current;
      if (!context?.target || scope.currentProject?.id !== context.projectId || w.projects.projectGeneration.current !== context.generation) {
        return "The original project changed. Reopen the assistant.";
      }
      const tab = w.editor.tabsRef.current.find((t) => t.id === context.target?.tabId);
      const entry = context.sourceId ? w.sources.latest.current.profiles.find((p) => p.id === context.sourceId) : null;
      if (
        !tab ||
        tab.definition ||
        w.editor.active?.id !== tab.id ||
        (tab.dataSourceId ?? null) !== context.sourceId ||
        (tab.schemaName ?? null) !== context.schemaName ||
        (context.sourceId && (!entry || connectionTargetKey(entry.config) !== context.sourceIdentity))
      ) {
        return "The original console or data source changed. Open the suggestion in a new console.";
      }
      try {
        applyToCapturedTarget(context.target, tab.id, tab.sql, sql);
      } catch (error) {
        return message(error, "The SQL document changed. Generate a new suggestion.");
      }
      const tooLarge = replacementRefusal(tab.sql, context.target, sql);
      if (tooLarge) return tooLarge;
      const handle = w.editor.editor.current;
      if (!handle) return "The original console or data source changed. Open the suggestion in a new console.";
      handle.selectRange(context.target.from, context.target.to);
      handle.insert(sql);
      closeAssistant();
      return null;
    },
    [closeAssistant],
  );

  /** Opens the query assistant's result in a new console; a sentence on refusal. */
  const applySuggestedQuery = useCallback(
    (sql: string): string | null => {
      const context = assistantContextRef.current;
      const { workspace: w, projectScope: scope } = now.current;
      if (!context || scope.currentProject?.id !== context.projectId) return "The project changed. Reopen the assistant in the intended project.";
      if (context.sourceId) {
        const entry = w.sources.latest.current.profiles.find((p) => p.id === context.sourceId);
        if (!entry || connectionTargetKey(entry.config) !== context.sourceIdentity) return "The data source changed. Reopen the assistant before using this suggestion.";
      }
      const refusal = newTabRefusal(w.editor.tabsRef.current, sql);
      if (refusal) return refusal;
      if (!scope.addTab(sql, context.sourceId, context.schemaName)) return "The workspace is busy. Try opening the suggestion again.";
      closeAssistant();
      return null;
    },
    [closeAssistant],
  );

  const cancelInlineRequests = useCallback(() => {
    for (const id of inlineRequests.current) void commands.cancelAssistant(id);
    inlineRequests.current.clear();
  }, []);

  const inlineEnabled =
    ai.inlineEnabled &&
    ai.inlineReady &&
    !aiChatBusy &&
    !projectScope.externalDialog &&
    !closing &&
    !projectScope.projectBusy &&
    session.running === null &&
    !session.connecting &&
    !session.refreshing &&
    !workspace.results.gridBusy &&
    projectScope.ready &&
    !active?.definition;
  const inlineScopeKey = JSON.stringify([
    aiScopeKey,
    aiChatConnectionId,
    aiMetadataRevision,
    inlineEnabled,
    ai.inlineProvider,
    ai.inlineProvider.kind === "cloud" ? ai.cloudRevision : null,
  ]);
  const inlineCompletion: InlineCompletionSettings = {
    enabled: inlineEnabled,
    scopeKey: inlineScopeKey,
    request: async (document, caret, requestId) => {
      const { inlineCompletionContext } = await schemaContextModule.load();
      const request = inlineCompletionContext(document, caret, now.current.catalog, now.current.aiChatConnectionId);
      if (!request) return null;
      inlineRequests.current.add(requestId);
      try {
        const reply = await commands.aiInline(requestId, now.current.ai.inlineProvider, request);
        if (!reply.ok) throw new Error(reply.error.message);
        const value = reply.value;
        return value.skipped ? null : (value.text ?? null);
      } finally {
        inlineRequests.current.delete(requestId);
      }
    },
    cancel: (requestId) => commands.cancelAssistant(requestId),
    onStatus: (state, text) => setInlineStatus({ state, message: text }),
  };

  const ready = ai.inlineReady;
  const inlineStatusLabel = !ai.inlineEnabled
    ? "AI paused"
    : !ready
      ? ai.choice === "local" || ai.choice === "cloud"
        ? "Set up AI"
        : "Set up local AI"
      : { idle: "AI ready", thinking: "AI completing…", suggestion: "Tab to accept", error: "AI unavailable" }[inlineStatus.state];
  const inlineStatusHint = !ai.inlineEnabled
    ? "Automatic AI suggestions paused. Open AI settings."
    : !ready
      ? ai.inlineUnavailable
      : `Automatic SQL suggestions · ${ai.inlineProvider.kind === "local" ? "on this computer" : "cloud endpoint"} · Tab accepts · Escape dismisses. Open AI settings.`;

  return {
    ai,
    aiChatBusy,
    setAiChatBusy,
    assistantContext,
    openAssistant,
    closeAssistant,
    replaceSuggestedQuery,
    applySuggestedQuery,
    connectAssistantSource,
    getAiChatContext,
    aiChatContext: useMemoContext(() => chatContext(undefined, null), [aiScopeKey, active?.sql, editor.cursor, catalog, active?.error, planContext, projectScope.ready]),
    prepareAiChatContext,
    applyAiChat,
    openAiConsole,
    revealAiReference,
    inlineCompletion,
    inlineStatus,
    inlineStatusLabel,
    inlineStatusHint,
    cancelInlineRequests,
    aiChatConnectionId,
    aiMetadataRevision,
    aiScopeKey,
    requestScopeKey,
  };
}

/** The preview context, rebuilt when what it shows changes; a refusal leaves no preview. */
function useMemoContext(build: () => ChatContext | null, deps: unknown[]): ChatContext | null {
  return useMemo(() => {
    try {
      return build();
    } catch {
      return null;
    }
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
}

export type SqlAssistant = ReturnType<typeof useSqlAssistant>;
