// A console tab's window-only result state, cold pinned-result placeholders, and the project snapshot that gets saved.
import type { AppErrorRecord } from "../bridge/callCommand";
import { storedTargetMatches, connectionIdentityKey } from "./connectionTarget";
import type { ConnectionConfig, ImportedSource } from "./sourceRecords";
import { DEFAULT_QUERY_SQL } from "../preferences/firstRun";
import type { PinnedResultRecipe, QueryResult, RecoveredGridEdits, StatementResult } from "./queryResult";
import type { SchemaInfo } from "../sql/catalog";
import type { ProjectHistoryEntry, ProjectSchemaCache, ProjectTab } from "./workspaceRecords";
import { storableSchemaCache } from "./storeLimits";

/** Per result index: the statement positions in `result`. */
export type ByResult<T> = Record<number, T>;

/** The tab as the window keeps it: the saved members plus the results of this window. */
export interface WorkspaceTab extends ProjectTab {
  result?: QueryResult | null;
  error?: AppErrorRecord | null;
  resultSql?: string | null;
  restoreErrors?: ByResult<AppErrorRecord>;
  resultIds?: ByResult<string>;
  resultRecipeIds?: ByResult<string | null>;
  resultSqls?: ByResult<string>;
  resultCaptions?: ByResult<string>;
  resultTitles?: ByResult<string>;
  pinnedResults?: number[];
  retainedResults?: number[];
  hiddenResults?: number[];
  coldResultRecipes?: string[];
  /** Set for tabs that show an object definition; those are never saved. */
  definition?: unknown;
}

/** Which result of a tab is shown: the output log, or the result at `index`. */
export interface ResultSelection {
  output: boolean;
  index: number;
}

export const LOCAL_RESULT_PREFIX = "local:";
export const PREVIOUS_CONNECTION_EXPORT = "This result belongs to a previous connection.";
export const PREVIOUS_CONNECTION_READ_ONLY =
  "This result belongs to a previous connection. Run this query again to edit, sort, or page.";

const FIRST_RESULT: ResultSelection = Object.freeze({ output: false, index: 0 });

export function newConsoleTab(number: number, sql: string = DEFAULT_QUERY_SQL): WorkspaceTab {
  return { id: crypto.randomUUID(), name: `Query ${number}`, sql, savedSql: sql, path: null, result: null, error: null };
}

export function recipeSql(recipe: PinnedResultRecipe): string {
  return recipe.originalSql ?? recipe.sql;
}

type ResultMembers = Pick<
  WorkspaceTab,
  | "result"
  | "resultIds"
  | "resultRecipeIds"
  | "resultSqls"
  | "resultCaptions"
  | "resultTitles"
  | "pinnedResults"
  | "retainedResults"
  | "hiddenResults"
  | "coldResultRecipes"
>;

/** One placeholder per recipe, pinned and retained, until the recipe is run in this window. */
export function coldResults(recipes: readonly PinnedResultRecipe[]): ResultMembers {
  const members: Required<ResultMembers> = {
    result: null,
    resultIds: {},
    resultRecipeIds: {},
    resultSqls: {},
    resultCaptions: {},
    resultTitles: {},
    pinnedResults: [],
    retainedResults: [],
    hiddenResults: [],
    coldResultRecipes: [],
  };
  if (recipes.length === 0) return members;
  members.result = {
    statements: recipes.map(() => ({ command: "SELECT", columns: [], rows: [], rowCount: 0, truncated: false })),
    durationMs: 0,
    notices: [],
  };
  recipes.forEach((recipe, index) => {
    members.coldResultRecipes.push(recipe.id);
    members.resultRecipeIds[index] = recipe.id;
    members.resultIds[index] = LOCAL_RESULT_PREFIX + recipe.id;
    members.resultSqls[index] = recipeSql(recipe);
    members.resultCaptions[index] = recipe.caption;
    if (recipe.title) members.resultTitles[index] = recipe.title;
    members.pinnedResults.push(index);
    members.retainedResults.push(index);
  });
  return members;
}

function resultIndexes(tab: WorkspaceTab): number[] {
  return Object.keys(tab.resultRecipeIds ?? {})
    .map(Number)
    .filter(Number.isInteger)
    .sort((a, b) => a - b);
}

/** The recipes to save: those of pinned, shown results, in result order. */
export function keptPinnedRecipes(tab: WorkspaceTab): PinnedResultRecipe[] {
  const recipes = tab.pinnedResultRecipes ?? [];
  const pinned = new Set(tab.pinnedResults ?? []);
  const hidden = new Set(tab.hiddenResults ?? []);
  const kept: PinnedResultRecipe[] = [];
  for (const index of resultIndexes(tab)) {
    const id = tab.resultRecipeIds?.[index];
    const recipe = id ? recipes.find((entry) => entry.id === id) : undefined;
    if (recipe && pinned.has(index) && !hidden.has(index) && !kept.includes(recipe)) kept.push(recipe);
  }
  return kept;
}

/** The tab's recipes with the page, sort and filters of one result's statement written into its spec. */
export function updateRecipeSpec(tab: WorkspaceTab, index: number, statement: StatementResult): PinnedResultRecipe[] {
  const recipes = tab.pinnedResultRecipes ?? [];
  const id = tab.resultRecipeIds?.[index];
  const page = statement.page;
  if (!id || !page) return recipes;
  const columnName = (position: number) => statement.columns[position]?.name;
  return recipes.map((recipe) => {
    if (recipe.id !== id || !recipe.spec) return recipe;
    const sort = page.sort.flatMap((entry) => {
      const column = columnName(entry.column);
      return column === undefined ? [] : [{ column, direction: entry.direction }];
    });
    const filters = page.filters.flatMap((entry) => {
      const column = columnName(entry.column);
      return column === undefined ? [] : [{ ...entry, column }];
    });
    return { ...recipe, spec: { ...recipe.spec, offset: page.offset, limit: page.limit, sort, filters } };
  });
}

function withoutLiveParts(statement: StatementResult): StatementResult {
  const rest = { ...statement };
  delete rest.edit;
  delete rest.page;
  delete rest.exportToken;
  return { ...rest, exportUnavailableReason: PREVIOUS_CONNECTION_EXPORT, readOnlyReason: PREVIOUS_CONNECTION_READ_ONLY };
}

/**
 * After a connection is gone the rows stay on screen without editing, paging
 * or export; otherwise the tab shows the placeholders of its kept recipes.
 */
export function restoreTabResults(
  tab: WorkspaceTab,
  previousConnection: boolean,
  selection?: ResultSelection | null,
): { tab: WorkspaceTab; nextSelection?: ResultSelection } {
  const cleared = { error: null, resultSql: null, restoreErrors: {} };
  const kept = keptPinnedRecipes(tab);
  if (previousConnection && tab.result) {
    const statements = tab.result.statements.map(withoutLiveParts);
    const resultIds: ByResult<string> = {};
    statements.forEach((_statement, index) => (resultIds[index] = LOCAL_RESULT_PREFIX + crypto.randomUUID()));
    return {
      tab: {
        ...tab,
        ...cleared,
        result: { ...tab.result, statements },
        resultIds,
        retainedResults: statements.map((_statement, index) => index),
        coldResultRecipes: kept.map((recipe) => recipe.id),
      },
    };
  }
  const given = selection ?? FIRST_RESULT;
  const selectedRecipe = tab.resultRecipeIds?.[given.index] ?? null;
  const next: WorkspaceTab = { ...tab, ...coldResults(kept), ...cleared };
  if (given.output || kept.length === 0) return { tab: next, nextSelection: { output: true, index: 0 } };
  const index = kept.findIndex((recipe) => recipe.id === selectedRecipe);
  return { tab: next, nextSelection: { output: false, index: Math.max(0, index) } };
}

/** What the snapshot reads of a console session. */
export interface SnapshotSession<Draft = unknown> {
  transaction?: { state: string } | null;
  drafts?: { current: ReadonlyMap<string, Draft> };
}

/** Turns a result's draft into recovered edits; nothing when the draft holds no change. */
export type RecoverEdits<Draft = unknown> = (
  statement: StatementResult,
  draft: Draft,
  sql: string,
) => RecoveredGridEdits | null;

/** The project as the window would save it now. */
export interface ProjectSnapshot {
  profiles: ImportedSource[];
  tabs: ProjectTab[];
  activeTabId: string;
  history: ProjectHistoryEntry[];
  sidebarWidth?: number | null;
  schemaCache: Record<string, ProjectSchemaCache>;
}

export interface SnapshotInput<Draft = unknown> {
  profiles: ImportedSource[];
  tabs: readonly WorkspaceTab[];
  active: WorkspaceTab | null;
  serviceOutput: boolean;
  statementIndex: number;
  resultSelections: Readonly<Record<string, ResultSelection>>;
  databaseSessions: ReadonlyMap<string, SnapshotSession<Draft>>;
  history: ProjectHistoryEntry[];
  sidebarWidth?: number | null;
  schemaCache: Record<string, ProjectSchemaCache>;
  recoverEdits?: RecoverEdits<Draft>;
}

function recoveredEditsOf<Draft>(tab: WorkspaceTab, input: SnapshotInput<Draft>): RecoveredGridEdits[] {
  const edits = [...(tab.recoveredEdits ?? [])];
  const drafts = input.databaseSessions.get(tabSessionId(tab))?.drafts?.current;
  if (!drafts || !input.recoverEdits || !tab.result) return edits;
  tab.result.statements.forEach((statement, index) => {
    const token = statement.edit?.token;
    const draft = token ? drafts.get(token) : undefined;
    if (draft === undefined) return;
    const sql = tab.resultSqls?.[index] ?? tab.resultSql ?? tab.sql;
    const recovered = input.recoverEdits!(statement, draft, sql);
    if (recovered) edits.push(recovered);
  });
  return edits;
}

function savedTab<Draft>(tab: WorkspaceTab, input: SnapshotInput<Draft>): ProjectTab {
  const transaction = input.databaseSessions.get(tabSessionId(tab))?.transaction;
  const kept = keptPinnedRecipes(tab);
  const saved: ProjectTab = {
    id: tab.id,
    name: tab.name,
    sql: tab.sql,
    savedSql: tab.savedSql,
    path: tab.path ?? null,
    dataSourceId: tab.dataSourceId ?? null,
    schemaName: tab.schemaName ?? null,
    pinned: tab.pinned ?? false,
    databaseSessionId: tab.databaseSessionId ?? null,
    editorView: tab.editorView ?? null,
    recoveredEdits: recoveredEditsOf(tab, input),
    transactionInterrupted: Boolean(tab.transactionInterrupted) || (transaction != null && transaction.state !== "idle"),
    pinnedResultRecipes: kept,
  };
  const selection =
    tab.id === input.active?.id
      ? { output: input.serviceOutput, index: input.statementIndex }
      : input.resultSelections[tab.id] ?? FIRST_RESULT;
  if (selection.output) {
    saved.selectedPinnedResultId = null;
  } else {
    const id = tab.resultRecipeIds?.[selection.index];
    if (id && kept.some((recipe) => recipe.id === id)) saved.selectedPinnedResultId = id;
  }
  return saved;
}

export function projectSnapshot<Draft>(input: SnapshotInput<Draft>): ProjectSnapshot {
  const consoles = input.tabs.filter((tab) => !tab.definition);
  const active = input.active;
  const activeTabId = active && !active.definition ? active.id : (consoles[0]?.id ?? "");
  return {
    profiles: input.profiles,
    tabs: consoles.map((tab) => savedTab(tab, input)),
    activeTabId,
    history: input.history,
    sidebarWidth: input.sidebarWidth,
    // A catalog the store would refuse stays in the window's memory, for the explorer and completion.
    schemaCache: storableSchemaCache(input.schemaCache),
  };
}

/** The live connection the view compares against; `readOnly` as the server session reported it. */
export interface LiveConnection {
  readOnly: boolean;
}

export interface ActiveTabViewInput<Draft = unknown> extends Omit<SnapshotInput<Draft>, "tabs"> {
  tabs: readonly WorkspaceTab[];
  profileId: string | null;
  connection: LiveConnection | null;
  metadata: SchemaInfo | null;
  currentSessionConfig: ConnectionConfig | null;
  rightPanel: string | null;
  outlineOf?: (sql: string) => unknown[];
}

export interface VisibleResult {
  index: number;
  statement: StatementResult;
}

export const CONNECTION_DEFAULT_SCHEMA = "Connection default";

// The view is worked out again on every edit of the tab; the editor reconfigures its catalog whenever the object
// changes, so the same catalog with the same search path stays the same object.
const catalogsWithPath = new WeakMap<SchemaInfo, { searchPath: readonly string[] | undefined; value: SchemaInfo }>();

function withSearchPath(catalog: SchemaInfo, searchPath: string[] | undefined): SchemaInfo {
  const kept = catalogsWithPath.get(catalog);
  const same =
    kept &&
    (kept.searchPath === searchPath ||
      (kept.searchPath !== undefined &&
        searchPath !== undefined &&
        kept.searchPath.length === searchPath.length &&
        kept.searchPath.every((name, index) => name === searchPath[index])));
  if (kept && same) return kept.value;
  const value = { ...catalog, searchPath };
  catalogsWithPath.set(catalog, { searchPath, value });
  return value;
}

/** What the workbench shows for the active tab. */
export function activeTabView<Draft>(input: ActiveTabViewInput<Draft>) {
  const { active, profiles, profileId, connection, metadata, currentSessionConfig } = input;
  const source = active?.dataSourceId ? profiles.find((entry) => entry.id === active.dataSourceId) ?? null : null;
  const selectedSourceId = active?.dataSourceId ?? null;
  const selectedConnectionConfig = source?.config ?? null;
  const schemaTargetLabel =
    active?.schemaName || selectedConnectionConfig?.searchPath?.trim() || CONNECTION_DEFAULT_SCHEMA;
  const connectedToSource = Boolean(connection) && profileId !== null && profileId === selectedSourceId;
  const contextConnectionConfig =
    selectedConnectionConfig && connectedToSource && connection
      ? { ...selectedConnectionConfig, readOnly: connection.readOnly }
      : selectedConnectionConfig;

  const sourceMetadata: Record<string, SchemaInfo> = {};
  for (const profile of profiles) {
    const cached = input.schemaCache[profile.id];
    if (cached && storedTargetMatches(cached.target, profile.config)) sourceMetadata[profile.id] = cached.schema;
  }
  const sessionSource = profileId ? profiles.find((entry) => entry.id === profileId) : undefined;
  const validSessionSource = Boolean(
    sessionSource &&
      currentSessionConfig &&
      connectionIdentityKey(sessionSource.config) === connectionIdentityKey(currentSessionConfig),
  );
  const displayProfileId = validSessionSource ? profileId : null;
  const liveForSource = validSessionSource && connectedToSource;

  let selectedMetadata: SchemaInfo | null = (selectedSourceId && sourceMetadata[selectedSourceId]) || null;
  if (!selectedMetadata && liveForSource) selectedMetadata = metadata;
  if (selectedMetadata) {
    const searchPath = active?.schemaName
      ? [active.schemaName]
      : liveForSource && metadata?.searchPath
        ? metadata.searchPath
        : selectedMetadata.searchPath;
    selectedMetadata = withSearchPath(selectedMetadata, searchPath);
  }

  const outline = input.rightPanel === "structure" && active && input.outlineOf ? input.outlineOf(active.sql) : [];
  const visibleResults: VisibleResult[] = [];
  const hidden = new Set(active?.hiddenResults ?? []);
  active?.result?.statements.forEach((statement, index) => {
    if (!hidden.has(index)) visibleResults.push({ index, statement });
  });
  const selectedResult = visibleResults.find((entry) => entry.index === input.statementIndex) ?? visibleResults[0] ?? null;
  const selectedRecipeId = selectedResult ? active?.resultRecipeIds?.[selectedResult.index] : undefined;
  const selectedColdRecipe =
    selectedRecipeId && active?.coldResultRecipes?.includes(selectedRecipeId)
      ? (active.pinnedResultRecipes ?? []).find((recipe) => recipe.id === selectedRecipeId) ?? null
      : null;
  return {
    selectedSourceId,
    selectedConnectionConfig,
    schemaTargetLabel,
    contextConnectionConfig,
    sourceMetadata,
    validSessionSource,
    displayProfileId,
    selectedMetadata,
    outline,
    visibleResults,
    selectedResult,
    statement: selectedResult?.statement ?? null,
    selectedColdRecipe,
    outputSelected: input.serviceOutput || visibleResults.length === 0,
  };
}

export type ActiveTabView = ReturnType<typeof activeTabView>;

/** The console a tab runs on: its own session id, or the empty text for the shared console. */
export function tabSessionId(tab: { databaseSessionId?: string | null }): string {
  return tab.databaseSessionId ?? "";
}
