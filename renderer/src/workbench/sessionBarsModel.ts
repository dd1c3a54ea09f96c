// What the session bars show, read from the window: other consoles' work, the active tab's flags, grid work and the project's save state.

import { createElement } from "react";
import { pendingChangeCount, type GridDraft } from "../records/drafts";
import { TransactionBadge } from "../results/grid/TransactionBadge";
import { sessionHasWork } from "../sessions/sessionController";
import { tabSessionId } from "../records/tabState";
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
  const staged = () => [...session.drafts.current.values()].reduce<number>((sum, draft) => sum + pendingChangeCount(draft as GridDraft), 0);
  const transactionState = session.transaction;
  const statement = active?.result?.statements[results.statementIndex];
  // The grid's own toolbar carries these actions whenever the grid is in view.
  const gridHidden =
    !app.workspace.layout.layout.resultsVisible || results.showMonitor || results.serviceOutput || !statement ||
    statement.columns.length === 0 || Boolean(active?.error);
  const pendingWork = transactionState.state !== "idle" || session.drafts.current.size > 0;
  const blocked = app.busy || session.busy || results.gridBusy || app.workspace.dialogs.managerOpen || app.workspace.projects.projectDialog !== null;
  const transaction =
    session.connection && pendingWork && gridHidden
      ? {
          badge: createElement(TransactionBadge, {
            transaction: { ...transactionState, connectionLost: Boolean(transactionState.connectionLost), gridPending: Boolean(transactionState.gridPending) },
            staged: staged(),
            elsewhere: 0,
          }),
          submitDisabled: blocked || transactionState.state === "failed",
          rollBackDisabled: blocked,
          onSubmit: () => void app.resultActions.finishGridTransaction(true),
          onRollBack: () => void app.resultActions.finishGridTransaction(false),
        }
      : null;
  return {
    anotherPending: busySessions.length > 0,
    pendingTabs,
    onOpenTab: (id) => app.editorTabs.selectTab(id),
    interrupted: Boolean(active?.transactionInterrupted),
    onDismissInterrupted: () => setActiveFlag({ transactionInterrupted: false }),
    recovered: (active?.recoveredEdits?.length ?? 0) > 0,
    onReviewRecovered: () => {
      if (active) dialogs.setRecoveryTabId(active.id);
    },
    transaction,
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
