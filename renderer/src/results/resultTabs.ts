// Result tabs of a console: their titles, the merge of kept results with a new run, and the tab menu.
import { separator, type MenuEntry } from "../ui/menuEntry";
import { splitForResults } from "../sql/split";
import type { QueryResult, StatementResult } from "../records/queryResult";

export const LOCAL_RESULT_PREFIX = "local:";

/** Per result index: the statement positions in `result`. */
export type ByResult<T> = Record<number, T>;

/** The result members of a console tab (window-only; the saved tab carries only recipes). */
export interface TabResultState {
  result?: QueryResult | null;
  /** The retained result's id, or "local:" and a random UUID. */
  resultIds?: ByResult<string>;
  /** Titles the user gave. */
  resultTitles?: ByResult<string>;
  /** Generated captions. */
  resultCaptions?: ByResult<string>;
  /** Runs of this tab so far. */
  resultSequence?: number;
  /** Ids of the pinned results' recipes, or null. */
  resultRecipeIds?: ByResult<string | null>;
  /** The SQL that produced each result. */
  resultSqls?: ByResult<string>;
  pinnedResults?: number[];
  hiddenResults?: number[];
  /** Indexes carried over from an earlier run. */
  retainedResults?: number[];
}

export interface MergedRunResults extends Required<TabResultState> {
  result: QueryResult;
  /** The first new result; past the end when the run gave none. */
  selected: number;
}

export function localResultId(): string {
  return `${LOCAL_RESULT_PREFIX}${crypto.randomUUID()}`;
}

export function isLocalResultId(id: string | null | undefined): boolean {
  return !id || id.startsWith(LOCAL_RESULT_PREFIX);
}

function editableTable(statement: StatementResult): string | null {
  return statement.edit ? `${statement.edit.schema}.${statement.edit.table}` : null;
}

/** What a result tab is called when the user gave it no title. */
/** The retained result a result tab shows (its own id, else its editable result's), or null for a local one. */
export function retainedResultId(state: TabResultState, index: number): string | null {
  const id = state.resultIds?.[index];
  if (id && !isLocalResultId(id)) return id;
  return state.result?.statements[index]?.edit?.resultId ?? null;
}

/** Whether the result at the index is still there and shown. */
export function resultShown(state: TabResultState, index: number): boolean {
  return Boolean(state.result?.statements[index]) && !(state.hiddenResults ?? []).includes(index);
}

/** The tab with the result renamed: its title, and the title its pinned recipe restores with. */
export function withResultTitle<T extends TabResultState & { pinnedResultRecipes?: { id: string; title?: string | null }[] }>(
  tab: T,
  index: number,
  name: string,
): T {
  const recipeId = tab.resultRecipeIds?.[index] ?? null;
  return {
    ...tab,
    resultTitles: { ...(tab.resultTitles ?? {}), [index]: name },
    ...(recipeId && tab.pinnedResultRecipes
      ? { pinnedResultRecipes: tab.pinnedResultRecipes.map((recipe) => (recipe.id === recipeId ? { ...recipe, title: name } : recipe)) }
      : {}),
  };
}

export function resultTitle(statement: StatementResult, index: number, caption?: string | null): string {
  if (caption) return caption;
  if (statement.columns.length > 0) return editableTable(statement) ?? `Result ${index + 1}`;
  return statement.command;
}

/** The title shown on a result tab: the user's title, else its caption, else the generated one. */
export function shownResultTitle(state: TabResultState, statement: StatementResult, index: number): string {
  return state.resultTitles?.[index] || resultTitle(statement, index, state.resultCaptions?.[index]);
}

export function resultTabMenu(visibleCount: number, disabled: boolean, pinned: boolean, unpinnedCount: number): MenuEntry[] {
  const pinnedCount = visibleCount - unpinnedCount;
  return [
    { id: "result.close", label: "Close", shortcut: "Ctrl+W", keybinding: "Control+W", disabled },
    { id: "result.closeOther", label: "Close Others", disabled: disabled || visibleCount < 2 },
    { id: "result.closeAll", label: "Close All", disabled: disabled || visibleCount === 0 },
    { id: "result.closeUnpinned", label: "Close All but Pinned", disabled: disabled || unpinnedCount === 0 || pinnedCount === 0 },
    separator("result-separator"),
    { id: "result.pin", label: "Pin Tab", checked: pinned },
    { id: "result.rename", label: "Rename Tab" },
  ];
}

/** The kept results of a tab (pinned or titled, not hidden) followed by the statements of a new run. */
export function mergeRunResults(result: QueryResult, tab: TabResultState, sql: string): MergedRunResults {
  const old = tab.result?.statements ?? [];
  const hidden = new Set(tab.hiddenResults ?? []);
  const pinned = new Set(tab.pinnedResults ?? []);
  const titles = tab.resultTitles ?? {};
  const kept = old
    .map((statement, index) => ({ statement, index }))
    .filter(({ index }) => !hidden.has(index) && (pinned.has(index) || Boolean(titles[index])));
  const sequence = (tab.resultSequence ?? 0) + 1;
  const fresh = result.statements;
  const freshSqls = fresh.length > 0 ? splitForResults(sql, fresh.length) : [];

  const merged: MergedRunResults = {
    result: { ...result, statements: [...kept.map((k) => k.statement), ...fresh] },
    resultIds: {},
    resultTitles: {},
    resultCaptions: {},
    resultSequence: sequence,
    resultRecipeIds: {},
    resultSqls: {},
    pinnedResults: [],
    hiddenResults: [],
    retainedResults: [],
    selected: kept.length,
  };
  kept.forEach(({ statement, index }, at) => {
    merged.resultIds[at] = tab.resultIds?.[index] ?? statement.edit?.resultId ?? localResultId();
    const title = titles[index];
    if (title) merged.resultTitles[at] = title;
    merged.resultCaptions[at] = resultTitle(statement, index, tab.resultCaptions?.[index]);
    merged.resultRecipeIds[at] = tab.resultRecipeIds?.[index] ?? null;
    merged.resultSqls[at] = tab.resultSqls?.[index] ?? "";
    if (pinned.has(index)) merged.pinnedResults.push(at);
    merged.retainedResults.push(at);
  });
  fresh.forEach((statement, k) => {
    const at = kept.length + k;
    merged.resultIds[at] = statement.edit?.resultId ?? localResultId();
    merged.resultCaptions[at] =
      statement.columns.length > 0
        ? editableTable(statement) ?? (k === 0 ? `Result ${sequence}` : `Result ${sequence}-${k + 1}`)
        : statement.command;
    merged.resultRecipeIds[at] = null;
    merged.resultSqls[at] = freshSqls[k];
  });
  return merged;
}

/** The result to select after closing: the current one, else the next to its right, else the last; null = Output. */
export function nextResultSelection(indices: readonly number[], current: number | null, removed: readonly number[]): number | null {
  const gone = new Set(removed);
  const remaining = indices.filter((index) => !gone.has(index));
  if (current !== null && remaining.includes(current)) return current;
  if (current !== null) {
    const after = remaining.find((index) => index > current);
    if (after !== undefined) return after;
  }
  return remaining.length > 0 ? remaining[remaining.length - 1] : null;
}

/**
 * A failed run: the tab keeps its pinned and titled results (or none) with the error; the retained ids of the
 * results it drops are released.
 */
export function failedRunResults<T extends TabResultState>(tab: T, sql: string): { members: Required<TabResultState>; released: string[] } {
  const merged = mergeRunResults({ statements: [], durationMs: 0, notices: [] }, tab, sql);
  const kept = new Set(Object.values(merged.resultIds));
  const released = Object.values(tab.resultIds ?? {}).filter((id) => !isLocalResultId(id) && !kept.has(id));
  const { selected: _selected, ...members } = merged;
  return { members: { ...members, result: merged.result.statements.length > 0 ? merged.result : null }, released };
}
