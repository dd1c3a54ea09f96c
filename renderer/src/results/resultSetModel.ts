// The pure rules of the result-set controller: which results a window still shows, what a lost connection or a failed
// refresh does to them, and whether a pinned result may be loaded.
import { pendingChangeCount, recoverableEdits, type GridDraft } from "../records/drafts";
import type { CommandResult } from "../bridge/callCommand";
import type { PinnedResultRecipe, QueryResult, RecoveredGridEdits, StatementResult, TransactionStatus } from "../records/queryResult";
import { isLocalResultId } from "./resultTabs";

export const PREVIOUS_CONNECTION = "This result belongs to a previous connection.";
export const CONNECTION_LOST_READ_ONLY = "The connection was lost. Reconnect and rerun the query before editing.";
export const CONNECTION_LOST_STATUS =
  "The database connection was lost. Revert remaining local edits before reconnecting. If the connection was lost during Commit, verify the saved rows after reconnecting.";
export const SOURCE_GONE = "The original data source is no longer available. Restore it before loading this pinned result.";
export const SOURCE_CHANGED =
  "The original data source connection settings have changed. Open the original SQL and verify the target before running it.";
export const MANUAL_RUN = "This result must be run manually from its original SQL.";
export const LOAD_PINNED_HINT = "Select Load Result to reconnect and restore this result from its original SQL.";
export const SUBMITTED_UNCOMMITTED = "Submitted changes remain uncommitted; fix the pending edit or Roll Back.";
export const NOTHING_SAVED = "Nothing was saved; the database has no open transaction.";
export const TRANSACTION_FAILED = "The transaction failed; Roll Back before continuing.";
export const STATE_UNKNOWN = "The transaction state could not be read; check it before continuing.";

/**
 * The sentence that follows a failed submit, commit or roll back: what the server's transaction status says is left,
 * not what the failed step assumed (a submission that began its own transaction rolls it back when it fails).
 */
export function transactionAfterFailure(status: CommandResult<TransactionStatus>): string {
  if (!status.ok) return STATE_UNKNOWN;
  const { state, gridPending, connectionLost } = status.value;
  if (connectionLost) return CONNECTION_LOST_STATUS;
  if (state === "failed") return TRANSACTION_FAILED;
  if (state !== "idle" || gridPending) return SUBMITTED_UNCOMMITTED;
  return NOTHING_SAVED;
}

/** The members of a console tab the controller reads and writes. */
export interface ResultTabLike {
  id: string;
  sql: string;
  dataSourceId?: string | null;
  schemaName?: string | null;
  databaseSessionId?: string | null;
  result?: QueryResult | null;
  resultSql?: string | null;
  resultIds?: Record<number, string>;
  resultRecipeIds?: Record<number, string | null>;
  resultSqls?: Record<number, string>;
  resultTitles?: Record<number, string>;
  pinnedResults?: number[];
  hiddenResults?: number[];
  retainedResults?: number[];
  transactionInterrupted?: boolean;
  recoveredEdits?: RecoveredGridEdits[] | null;
  pinnedResultRecipes?: PinnedResultRecipe[] | null;
}

export function tabSession(tab: Pick<ResultTabLike, "databaseSessionId">): string {
  return tab.databaseSessionId ?? "";
}

/** A statement's retained result id: its `resultIds` entry, else its edit's; "local:" ids name nothing retained. */
export function retainedResultId(tab: ResultTabLike, index: number): string | null {
  const id = tab.resultIds?.[index] ?? tab.result?.statements[index]?.edit?.resultId ?? null;
  return isLocalResultId(id) ? null : id;
}

/** The retained ids of every visible statement of the session's tabs; for `replacing`, only pinned or titled ones. */
export function gridResultIds(tabs: readonly ResultTabLike[], sessionId: string, replacing: string | null = null): string[] {
  const ids = new Set<string>();
  for (const tab of tabs) {
    if (tabSession(tab) !== sessionId) continue;
    const hidden = new Set(tab.hiddenResults ?? []);
    const pinned = new Set(tab.pinnedResults ?? []);
    (tab.result?.statements ?? []).forEach((_, index) => {
      if (hidden.has(index)) return;
      if (tab.id === replacing && !pinned.has(index) && tab.resultTitles?.[index] === undefined) return;
      const id = retainedResultId(tab, index);
      if (id) ids.add(id);
    });
  }
  return [...ids];
}

/** A statement the interface can no longer vouch for: shown, but not editable, pageable or exportable. */
export function readOnlyStatement(statement: StatementResult, reason: string): StatementResult {
  return { ...statement, edit: null, page: null, exportToken: null, exportUnavailableReason: PREVIOUS_CONNECTION, readOnlyReason: reason };
}

/** The SQL a result's recovered edits name: that result's SQL, else the tab's last run, else the tab's text. */
export function resultSqlOf(tab: ResultTabLike, index: number): string {
  return tab.resultSqls?.[index] || tab.resultSql || tab.sql;
}

/**
 * The session's tabs after its connection was lost: interrupted when a transaction was open, unsent drafts kept as
 * recovered edits, and every statement read-only.
 */
export function afterConnectionLost<T extends ResultTabLike>(
  tabs: readonly T[],
  sessionId: string,
  drafts: ReadonlyMap<string, GridDraft>,
  transactionWasOpen: boolean,
): T[] {
  return tabs.map((tab) => {
    if (tabSession(tab) !== sessionId || !tab.result) return tab;
    const recovered: RecoveredGridEdits[] = [...(tab.recoveredEdits ?? [])];
    tab.result.statements.forEach((statement, index) => {
      const draft = statement.edit ? drafts.get(statement.edit.token) : undefined;
      if (!draft || pendingChangeCount(draft) === 0) return;
      const edits = recoverableEdits(statement, draft, resultSqlOf(tab, index));
      if (edits) recovered.push(edits);
    });
    return {
      ...tab,
      transactionInterrupted: tab.transactionInterrupted || transactionWasOpen,
      recoveredEdits: recovered,
      result: { ...tab.result, statements: tab.result.statements.map((statement) => readOnlyStatement(statement, CONNECTION_LOST_READ_ONLY)) },
    };
  });
}

/** The statement at `index` replaced; the run's duration follows a new page unless the result was carried over. */
export function replaceStatement<T extends ResultTabLike>(tab: T, index: number, statement: StatementResult, durationMs: number): T {
  if (!tab.result) return tab;
  const statements = tab.result.statements.map((entry, i) => (i === index ? statement : entry));
  const carried = (tab.retainedResults ?? []).includes(index);
  return { ...tab, result: { ...tab.result, statements, durationMs: carried ? tab.result.durationMs : durationMs } };
}

/** Why a pinned recipe cannot be loaded now, or null. */
export function pinnedLoadRefusal(
  recipe: PinnedResultRecipe,
  sourceTarget: (sourceId: string) => string | null | undefined,
): string | null {
  if (!recipe.spec) return recipe.restoreReason || MANUAL_RUN;
  const target = recipe.sourceId ? sourceTarget(recipe.sourceId) : undefined;
  if (target === undefined || target === null) return SOURCE_GONE;
  if (target !== recipe.sourceTarget) return SOURCE_CHANGED;
  return null;
}

/** What a cold pinned result's placeholder says. */
export interface PinnedPlaceholder {
  message: string;
  /** False when loading is refused whatever the user does here (no spec, the source gone or changed). */
  loadable: boolean;
}

/**
 * The placeholder of a cold pinned result: a refusal that holds now disables Load Result and says why at once;
 * otherwise the last failed restore's message (a retry may work), else the recipe's own reason, else how to load it.
 */
export function pinnedPlaceholder(
  recipe: PinnedResultRecipe,
  restoreError: string | null,
  sourceTarget: (sourceId: string) => string | null | undefined,
): PinnedPlaceholder {
  const refusal = pinnedLoadRefusal(recipe, sourceTarget);
  if (refusal) return { message: refusal, loadable: false };
  // A refusal stored by an earlier try no longer holds once the source is back as it was.
  const failed = restoreError === SOURCE_GONE || restoreError === SOURCE_CHANGED ? null : restoreError;
  return { message: failed || recipe.restoreReason || LOAD_PINNED_HINT, loadable: true };
}
