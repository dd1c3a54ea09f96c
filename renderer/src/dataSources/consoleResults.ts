// What connecting and disconnecting do to a console's results: the ids its tabs retain, its transaction read again, its tabs made cold.

import { gridResultIds } from "../results/resultSetModel";
import type { SessionController } from "../sessions/sessionController";
import { restoreTabResults, tabSessionId, type ResultSelection, type WorkspaceTab } from "../records/tabState";
import type { ConsoleResults } from "./sourcesWindow";

export interface ConsoleResultsHost {
  tabs(): WorkspaceTab[];
  publishTabs(change: (tabs: WorkspaceTab[]) => WorkspaceTab[]): void;
  activeTabId(): string | null;
  generation(): number;
  /** The active tab's result selection changes with its results. */
  select(tabId: string, selection: ResultSelection): void;
  /** The grid of one tab keeps scroll and selection per result; those entries go with the results. */
  dropGridSessions(tabIds: ReadonlySet<string>): void;
  gridOperationRunning(): boolean;
}

export function createConsoleResults(host: ConsoleResultsHost): ConsoleResults {
  return {
    gridResultIds: (session) => gridResultIds(host.tabs(), session.id),
    async syncTransaction(session: SessionController) {
      const generation = host.generation();
      const status = await session.api.transactionStatus();
      if (status.ok && host.generation() === generation) session.set("transaction", status.value);
    },
    clearSessionResults(session, keep) {
      const onConsole = new Set(host.tabs().filter((tab) => tabSessionId(tab) === session.id).map((tab) => tab.id));
      if (onConsole.size === 0) return;
      host.dropGridSessions(onConsole);
      const active = host.activeTabId();
      host.publishTabs((tabs) =>
        tabs.map((tab) => {
          if (!onConsole.has(tab.id)) return tab;
          const restored = restoreTabResults(tab, keep);
          if (tab.id === active && restored.nextSelection) host.select(tab.id, restored.nextSelection);
          return restored.tab;
        }),
      );
    },
    gridOperationRunning: () => host.gridOperationRunning(),
  };
}
