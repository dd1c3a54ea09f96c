// A new console tab of the window: every way in (New Query, history, duplicates, table data, plans) adds it here.
import { DEFAULT_QUERY_SQL } from "../preferences/firstRun";
import { newTabRefusal } from "../records/storeLimits";
import { newConsoleTab, type WorkspaceTab } from "../records/tabState";

export interface NewTabHost {
  closing(): boolean;
  /** A project operation runs. */
  locked(): boolean;
  tabs(): WorkspaceTab[];
  active(): WorkspaceTab | null;
  nextTabNumber: { current: number };
  setStatusError(message: string): void;
  /** What was asked of the tab that was active (a selection to show, a run waiting for its source, the statement
   * chooser, the data-source menu) does not carry over to the new one. */
  clearEditorSelection(): void;
  clearPendingExecution(): void;
  closeStatementChooser(): void;
  closeSourceMenu(): void;
  /** Appends the tab, makes it active and shows its first result. */
  show(tab: WorkspaceTab): void;
}

/**
 * Adds a console tab: the data source and schema default to the active tab's, the console session is the active
 * tab's unless an independent one is asked for. Null when the window closes, a project operation runs or the tab
 * limit refuses it.
 */
export function addConsoleTab(
  host: NewTabHost,
  sql: string = DEFAULT_QUERY_SQL,
  dataSourceId?: string | null,
  schemaName?: string | null,
  independent = false,
): WorkspaceTab | null {
  if (host.closing() || host.locked()) return null;
  const refusal = newTabRefusal(host.tabs(), sql);
  if (refusal) {
    host.setStatusError(refusal);
    return null;
  }
  const active = host.active();
  const tab: WorkspaceTab = {
    ...newConsoleTab(host.nextTabNumber.current, sql),
    dataSourceId: dataSourceId === undefined ? (active?.dataSourceId ?? null) : dataSourceId,
    schemaName: schemaName === undefined ? (active?.schemaName ?? null) : schemaName,
    databaseSessionId: independent ? crypto.randomUUID() : (active?.databaseSessionId ?? null),
  };
  host.nextTabNumber.current += 1;
  host.clearEditorSelection();
  host.clearPendingExecution();
  host.closeStatementChooser();
  host.closeSourceMenu();
  host.show(tab);
  return tab;
}
