// Where a navigation started, whether that place is still as it was, and the back and forward history.
import type { ObjectDefinition } from "../sql/symbolRecords";

/** What navigation reads of a tab. */
export interface NavigationTab {
  id: string;
  name: string;
  sql: string;
  path?: string | null;
  dataSourceId?: string | null;
  schemaName?: string | null;
  definition?: (ObjectDefinition & { sourceTarget: string }) | null | unknown;
}

export interface NavigationOrigin {
  tabId: string;
  sql: string;
  sourceId: string | null;
  schemaName: string | null;
  /** The connection target fingerprint of the tab's data source; empty without one. */
  sourceTarget: string;
  generation: number;
  from: number;
  to: number;
}

/** What the currency test looks at in the window. */
export interface NavigationWorld {
  closing: boolean;
  generation: number;
  activeTabId: string | null;
  tabs: readonly NavigationTab[];
  sourceTarget(sourceId: string | null | undefined): string;
}

export interface NavigationHistory {
  back: NavigationOrigin[];
  forward: NavigationOrigin[];
}

export const MAX_HISTORY = 100;
export const EMPTY_HISTORY: NavigationHistory = Object.freeze({ back: [], forward: [] }) as NavigationHistory;

export function definitionSourceTarget(tab: NavigationTab): string | null {
  const definition = tab.definition as { sourceTarget?: unknown } | null | undefined;
  return definition && typeof definition.sourceTarget === "string" ? definition.sourceTarget : null;
}

export function isDefinitionTab(tab: NavigationTab | null | undefined): boolean {
  return Boolean(tab?.definition);
}

export function originOf(tab: NavigationTab, world: NavigationWorld, selection: { from: number; to: number }): NavigationOrigin {
  return {
    tabId: tab.id,
    sql: tab.sql,
    sourceId: tab.dataSourceId ?? null,
    schemaName: tab.schemaName ?? null,
    sourceTarget: world.sourceTarget(tab.dataSourceId),
    generation: world.generation,
    from: selection.from,
    to: selection.to,
  };
}

/**
 * The origin still stands: same project, window open, (when required) its tab
 * active, and the tab there with the same text, data source, schema and target.
 */
export function originCurrent(origin: NavigationOrigin, world: NavigationWorld, requireActive = true): boolean {
  if (world.closing || world.generation !== origin.generation) return false;
  if (requireActive && world.activeTabId !== origin.tabId) return false;
  const tab = world.tabs.find((entry) => entry.id === origin.tabId);
  if (!tab || tab.sql !== origin.sql) return false;
  if ((tab.dataSourceId ?? null) !== origin.sourceId || (tab.schemaName ?? null) !== origin.schemaName) return false;
  if (world.sourceTarget(tab.dataSourceId) !== origin.sourceTarget) return false;
  const definitionTarget = definitionSourceTarget(tab);
  return definitionTarget === null || definitionTarget === origin.sourceTarget;
}

function capped(list: NavigationOrigin[]): NavigationOrigin[] {
  return list.length > MAX_HISTORY ? list.slice(list.length - MAX_HISTORY) : list;
}

export function rememberNavigation(history: NavigationHistory, origin: NavigationOrigin): NavigationHistory {
  return { back: capped([...history.back, origin]), forward: [] };
}

/** Takes the last entry of one list and puts the current place on the other. */
export function stepHistory(
  history: NavigationHistory,
  direction: "back" | "forward",
  current: NavigationOrigin | null,
): { history: NavigationHistory; target: NavigationOrigin } | null {
  const from = direction === "back" ? history.back : history.forward;
  const target = from.at(-1);
  if (!target) return null;
  const rest = from.slice(0, -1);
  const other = direction === "back" ? history.forward : history.back;
  const moved = current ? capped([...other, current]) : other;
  return {
    target,
    history: direction === "back" ? { back: rest, forward: moved } : { back: moved, forward: rest },
  };
}
