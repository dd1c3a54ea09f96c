// The grid views a window remembers per shown result (page rows, scroll, selection), and which of them to forget.
import type { StatementResult } from "../records/queryResult";
import type { TabResultState } from "./resultTabs";

/** The key of a grid's remembered view: the tab and the result's retained id, else its page token, edit token or index. */
export function gridViewKey(tabId: string, statement: StatementResult, index: number, resultId: string | null): string {
  return `${tabId}:${resultId ?? statement.page?.token ?? statement.edit?.token ?? index}`;
}

/** The keys of the results the tabs still show: every result of each tab that was not closed. */
export function shownGridViewKeys(tabs: readonly (TabResultState & { id: string })[]): Set<string> {
  const keys = new Set<string>();
  for (const tab of tabs) {
    const hidden = new Set(tab.hiddenResults ?? []);
    tab.result?.statements.forEach((statement, index) => {
      if (!hidden.has(index)) keys.add(gridViewKey(tab.id, statement, index, tab.resultIds?.[index] ?? null));
    });
  }
  return keys;
}

/**
 * Forgets the views of results no tab shows any more. A view holds its result's rows, so a result replaced by a
 * new run, closed, or left by a closed tab or another project goes with it.
 */
export function forgetUnshownGridViews(views: Map<string, unknown>, tabs: readonly (TabResultState & { id: string })[]): void {
  const shown = shownGridViewKeys(tabs);
  for (const key of [...views.keys()]) if (!shown.has(key)) views.delete(key);
}
