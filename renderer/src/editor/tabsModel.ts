// Pure rules of whole editor tabs: which close, what the closed list keeps, reopening, groups, file names.
import type { PinnedResultRecipe } from "../records/queryResult";
import type { TabResultState } from "../results/resultTabs";

/** Closed tabs kept for "Reopen Closed Tab". */
export const CLOSED_TAB_LIMIT = 20;
export const TAB_NAME_LIMIT = 120;

export interface ClosableTab extends TabResultState {
  id: string;
  name: string;
  sql: string;
  savedSql: string;
  path?: string | null;
  pinned?: boolean;
  databaseSessionId?: string | null;
  pinnedResultRecipes?: PinnedResultRecipe[];
  coldResultRecipes?: string[];
  error?: unknown;
  resultSql?: string | null;
  definition?: unknown;
}

export type TabGroup = "all" | "unpinned" | "other" | "unmodified" | "left" | "right";

export function isModified(tab: Pick<ClosableTab, "sql" | "savedSql">): boolean {
  return tab.sql !== tab.savedSql;
}

export interface ClosingWalk {
  /** Tabs that close now, in order. */
  close: string[];
  /** The first modified tab: the unsaved-changes prompt asks about it. */
  prompt: string | null;
  /** Ids from the prompted tab on, closed after the prompt's answer. */
  queue: string[];
}

/** Walks the ids in order: running tabs are skipped, the first modified one (other than `allowed`) stops the walk. */
export function closingWalk(tabs: readonly ClosableTab[], ids: readonly string[], allowed: string | null, running: (id: string) => boolean): ClosingWalk {
  const close: string[] = [];
  for (let i = 0; i < ids.length; i++) {
    const tab = tabs.find((t) => t.id === ids[i]);
    if (!tab || running(tab.id)) continue;
    if (tab.id !== allowed && !tab.definition && isModified(tab)) return { close, prompt: tab.id, queue: ids.slice(i) };
    close.push(tab.id);
  }
  return { close, prompt: null, queue: [] };
}

/** The ids a tab group names, in tab order. */
export function tabGroup(kind: TabGroup, tabs: readonly ClosableTab[], relativeId: string | null): string[] {
  const at = tabs.findIndex((tab) => tab.id === relativeId);
  switch (kind) {
    case "all":
      return tabs.map((t) => t.id);
    case "unpinned":
      return tabs.filter((t) => !t.pinned).map((t) => t.id);
    case "other":
      return tabs.filter((t) => t.id !== relativeId).map((t) => t.id);
    case "unmodified":
      return tabs.filter((t) => !isModified(t)).map((t) => t.id);
    case "left":
      return at < 0 ? [] : tabs.slice(0, at).map((t) => t.id);
    case "right":
      return at < 0 ? [] : tabs.slice(at + 1).map((t) => t.id);
  }
}

/** The recipes of a tab's visible pinned results. */
export function visiblePinnedRecipes(tab: ClosableTab): PinnedResultRecipe[] {
  const hidden = new Set(tab.hiddenResults ?? []);
  const recipes = tab.pinnedResultRecipes ?? [];
  const kept: PinnedResultRecipe[] = [];
  for (const index of tab.pinnedResults ?? []) {
    if (hidden.has(index)) continue;
    const id = tab.resultRecipeIds?.[index];
    const recipe = id ? recipes.find((r) => r.id === id) : undefined;
    if (recipe && !kept.includes(recipe)) kept.push(recipe);
  }
  return kept;
}

/** A closed tab as the closed list keeps it: no results, no error, only its visible pinned recipes. */
export function closedTabEntry<T extends ClosableTab>(tab: T): T {
  return {
    ...tab,
    result: null,
    error: null,
    resultIds: {},
    retainedResults: [],
    hiddenResults: [],
    pinnedResults: [],
    resultRecipeIds: {},
    resultSqls: {},
    resultCaptions: {},
    resultTitles: {},
    coldResultRecipes: [],
    pinnedResultRecipes: visiblePinnedRecipes(tab),
  };
}

export function pushClosedTabs<T>(list: readonly T[], closed: readonly T[]): T[] {
  return [...list, ...closed].slice(-CLOSED_TAB_LIMIT);
}

/** After closing, the nearest earlier tab that stays, else the first remaining; null without tabs. */
export function activeAfterClose(tabs: readonly ClosableTab[], closed: ReadonlySet<string>, activeId: string | null): string | null {
  const remaining = tabs.filter((t) => !closed.has(t.id));
  if (activeId && !closed.has(activeId) && remaining.some((t) => t.id === activeId)) return activeId;
  const at = tabs.findIndex((t) => t.id === activeId);
  for (let i = at - 1; i >= 0; i--) if (!closed.has(tabs[i].id)) return tabs[i].id;
  return remaining[0]?.id ?? null;
}

/** A tab named after its file: the ".sql" ending removed, control characters blanked, trimmed and cut. */
export function fileTabName(path: string): string {
  const base = path.split(/[\\/]/).pop() ?? "";
  // eslint-disable-next-line no-control-regex
  const cleaned = base.replace(/\.sql$/i, "").replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim();
  const cut = [...cleaned].slice(0, TAB_NAME_LIMIT).join("").trim();
  return cut === "" ? "SQL file" : cut;
}

export type ResultCloseAction = "result.close" | "result.closeOther" | "result.closeAll" | "result.closeUnpinned";

/** The visible result indexes a result-tab action closes. */
export function resultsToClose(action: string, visible: readonly number[], pinned: readonly number[], index: number): number[] {
  switch (action) {
    case "result.closeAll":
      return [...visible];
    case "result.closeOther":
      return visible.filter((i) => i !== index);
    case "result.closeUnpinned":
      return visible.filter((i) => !pinned.includes(i));
    default:
      return visible.includes(index) ? [index] : [];
  }
}
