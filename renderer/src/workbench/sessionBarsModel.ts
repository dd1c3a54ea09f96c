// What the session bars show, read from the window: other consoles' work, the active tab's flags, grid work and the project's save state.

import { sessionHasWork, tabSessionId } from "../sessions/sessionController";
import type { AppContext } from "./appContext";
import type { SessionBarsModel } from "./SessionBars";

export const LOCAL_EDITS_REVERTED = "Local edits reverted. Reconnect to continue.";

export function sessionBarsModel(app: AppContext): SessionBarsModel {
  const { editor, sessions, results, dialogs } = app.workspace;
  const active = editor.active;
  const session = sessions.databaseSession;
  const busySessions = [...sessions.databaseSessions.sessions.values()].filter((other) => other !== session && sessionHasWork(other));
  const busyIds = new Set(busySessions.map((other) => other.id));
  const pendingTabs = editor.tabs.filter((tab) => busyIds.has(tabSessionId(tab))).map((tab) => ({ id: tab.id, name: tab.name }));
  const lost = Boolean(session.transaction.connectionLost) && session.drafts.current.size > 0;
  const setActiveFlag = (change: Partial<NonNullable<typeof active>>) => {
    if (!active) return;
    editor.publishTabs((tabs) => tabs.map((tab) => (tab.id === active.id ? { ...tab, ...change } : tab)));
  };
  const scope = app.projectScope;
  return {
    anotherPending: busySessions.length > 0,
    pendingTabs,
    onOpenTab: (id) => editor.setActiveId(id),
    interrupted: Boolean(active?.transactionInterrupted),
    onDismissInterrupted: () => setActiveFlag({ transactionInterrupted: false }),
    recovered: (active?.recoveredEdits?.length ?? 0) > 0,
    onReviewRecovered: () => undefined,
    transaction: null,
    gridOperation: results.gridBusy ? "apply" : results.pageBusy ? "page" : null,
    onCancelOperation: () => void session.api.cancel(),
    connectionLost: lost,
    revertDisabled: results.gridBusy,
    onRevert: () => {
      session.drafts.current.clear();
      results.bumpGridRevision();
      dialogs.setStatusError(LOCAL_EDITS_REVERTED);
    },
    saveError: scope.ready ? scope.error : "",
    onRetrySave: () => void scope.projects.flush(),
  };
}
