// The window's sessions state group: the console session registry and the active console's values.

import { useCallback, useRef, useState } from "react";
import type { ImportedSource } from "../records/sourceRecords";
import { sessionHasWork } from "./sessionController";
import { tabSessionId } from "../records/tabState";
import { connectionTargetKey } from "../records/connectionTarget";
import { useSessionRegistry } from "./useSessionRegistry";

export function useSessionsGroup(activeTab: { databaseSessionId?: string | null } | null, profiles: readonly ImportedSource[]) {
  const databaseSessionId = activeTab ? tabSessionId(activeTab) : "";
  const registry = useSessionRegistry(databaseSessionId);
  const session = registry.session;
  const pendingExecution = useRef<unknown>(null);
  // A run that waits for its tab's console session to become the active one.
  const sessionExecution = useRef<unknown>(null);
  const retiringSessions = useRef(new Set<string>());
  const [sessionCleanupRevision, setSessionCleanupRevision] = useState(0);

  const anySessionHasWork = useCallback(() => [...registry.sessions.values()].some(sessionHasWork), [registry.sessions]);
  const anySessionBusy = useCallback(() => [...registry.sessions.values()].some((item) => item.busy), [registry.sessions]);
  const tabRunning = useCallback(
    (tab: { id: string; databaseSessionId?: string | null }) => registry.sessions.get(tabSessionId(tab))?.running === tab.id,
    [registry.sessions],
  );
  const finishExecutionOperation = useCallback(() => {
    session.executionOperation.current = false;
    session.changed();
    setSessionCleanupRevision((value) => value + 1);
  }, [session]);

  const currentSessionConfig = session.targetConfig();
  const profile = profiles.find((item) => item.id === session.profileId);
  const validSessionSource = Boolean(
    session.connection && profile && session.target.current === connectionTargetKey(profile.config),
  );

  return {
    databaseSessionId,
    databaseSessions: registry,
    databaseSession: session,
    sessionRevision: registry.revision,
    setConnection: registry.setConnection,
    setTunnel: registry.setTunnel,
    setMetadata: registry.setMetadata,
    setProfileId: registry.setProfileId,
    setTransaction: registry.setTransaction,
    setRunning: registry.setRunning,
    setConnecting: registry.setConnecting,
    setRefreshing: registry.setRefreshing,
    connection: session.connection,
    tunnel: session.tunnel,
    metadata: session.metadata,
    profileId: session.profileId,
    transaction: session.transaction,
    profileIdRef: session.profileIdRef,
    transactionRef: session.transactionRef,
    sessionTarget: session.target,
    gridDrafts: session.drafts,
    gridReleases: session.releases,
    running: session.running,
    connecting: session.connecting,
    refreshing: session.refreshing,
    executionOperation: session.executionOperation,
    lastSchemaFailure: session.lastSchemaFailure,
    lastConnectFailure: session.lastConnectFailure,
    databaseApi: session.api,
    anySessionHasWork,
    anySessionBusy,
    tabRunning,
    pendingExecution,
    sessionExecution,
    sessionCleanupRevision,
    setSessionCleanupRevision,
    retiringSessions,
    finishExecutionOperation,
    currentSessionConfig,
    validSessionSource,
  };
}

export type SessionsGroup = ReturnType<typeof useSessionsGroup>;
