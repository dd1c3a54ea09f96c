// The window's console session controllers, keyed by session id and kept for the window's lifetime.

import { useCallback, useMemo, useRef, useState } from "react";
import { createSessionController, type SessionController, type SessionValues } from "./sessionController";

export type SessionMap = Map<string, SessionController>;

/** The controller of a session id, made on first use. */
export function sessionFor(sessions: SessionMap, id: string, changed: () => void): SessionController {
  let session = sessions.get(id);
  if (!session) {
    session = createSessionController(id, changed);
    sessions.set(id, session);
  }
  return session;
}

export function useSessionRegistry(sessionId: string) {
  const sessions = useRef<SessionMap>(new Map()).current;
  const [revision, setRevision] = useState(0);
  const changed = useCallback(() => setRevision((value) => value + 1), []);
  const session = sessionFor(sessions, sessionId, changed);
  const setters = useMemo(() => {
    const setter =
      <K extends keyof SessionValues>(member: K) =>
      (value: SessionValues[K] | ((previous: SessionValues[K]) => SessionValues[K])) =>
        session.set(member, value);
    return {
      setConnection: setter("connection"),
      setTunnel: setter("tunnel"),
      setMetadata: setter("metadata"),
      setProfileId: setter("profileId"),
      setTransaction: setter("transaction"),
      setRunning: setter("running"),
      setConnecting: setter("connecting"),
      setRefreshing: setter("refreshing"),
    };
  }, [session]);
  const controllerFor = useCallback((id: string) => sessionFor(sessions, id, changed), [sessions, changed]);
  return { revision, sessions, session, controllerFor, ...setters };
}

export type SessionRegistry = ReturnType<typeof useSessionRegistry>;
