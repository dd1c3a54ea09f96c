// The result records the native side sends for every command that produces rows, and the grid's change records.
import type { AppErrorRecord } from "../bridge/callCommand";

/** A cell as the native side delivers it: the server's text form, or null for SQL NULL (objects and arrays for JSON). */
export type ResultValue = unknown;

export interface ResultColumn {
  name: string;
  dataTypeId: number;
}

export interface ResultEditColumn {
  name: string;
  nullable: boolean;
  hasDefault: boolean;
  generated: boolean;
  primaryKey: boolean;
  dataType: string;
  arrayDelimiter?: string | null;
  enumValues?: string[] | null;
}

export interface ResultEditInfo {
  readOnly?: boolean;
  token: string;
  resultId: string;
  schema: string;
  table: string;
  columns: ResultEditColumn[];
}

export type SortDirection = "asc" | "desc";

export interface GridSort {
  column: number;
  direction: SortDirection;
}

export type GridFilterOperator =
  | "eq"
  | "neq"
  | "contains"
  | "gt"
  | "gte"
  | "lt"
  | "lte"
  | "between"
  | "isNull"
  | "isNotNull";

export interface GridFilter {
  column: number;
  operator: GridFilterOperator;
  value?: string | null;
  upper?: string | null;
}

export interface ResultPage {
  token: string;
  offset: number;
  limit: number;
  totalRows: number;
  hasNext: boolean;
  sort: GridSort[];
  filters: GridFilter[];
}

export interface StatementResult {
  command: string;
  columns: ResultColumn[];
  rows: ResultValue[][];
  rowCount: number;
  truncated: boolean;
  edit?: ResultEditInfo | null;
  readOnlyReason?: string | null;
  page?: ResultPage | null;
  pagingUnavailableReason?: string | null;
  exportToken?: string | null;
  exportUnavailableReason?: string | null;
}

export interface QueryResult {
  statements: StatementResult[];
  durationMs: number;
  notices: string[];
}

/** The console's transaction as `transaction_status` reports it. */
export interface TransactionStatus {
  state: "idle" | "transaction" | "failed";
  gridPending: boolean;
  connectionLost: boolean;
}

/** A cell value the grid holds: a text, SQL NULL, or the column's DEFAULT. */
export type GridValue = { kind: "value"; value: string } | { kind: "null" } | { kind: "default" };

export interface GridCell {
  column: number;
  value: GridValue;
}

export type GridChange =
  | { kind: "update"; row: number; values: GridCell[] }
  | { kind: "delete"; row: number }
  | { kind: "insert"; values: GridCell[] };

/** Unsent grid edits kept with a tab so that they survive a restart or a lost connection. */
export interface RecoveredGridEdits {
  id: string;
  sql: string;
  schema: string;
  table: string;
  columns: string[];
  originals: Record<string, ResultValue[]>;
  changes: GridChange[];
}

export interface GridRestoreSort {
  column: string;
  direction: SortDirection;
}

export interface GridRestoreFilter {
  column: string;
  operator: GridFilterOperator;
  value?: string | null;
  upper?: string | null;
}

/** How a paged result is opened again: `describe_grid_result` makes it, `restore_grid_result` runs it. */
export interface GridRestoreSpec {
  sql: string;
  boundSql: string;
  searchPath: string;
  offset: number;
  limit: number;
  sort: GridRestoreSort[];
  filters: GridRestoreFilter[];
}

export interface PinnedResultRecipe {
  id: string;
  sourceId?: string | null;
  sourceTarget?: string | null;
  schemaName?: string | null;
  title?: string | null;
  caption: string;
  restoreReason?: string | null;
  spec?: GridRestoreSpec | null;
  sql: string;
  originalSql?: string | null;
}

/** What `export_result` takes. */
export type ResultExportRequest =
  | { exportId: string; format: "csv" | "json"; scope: "all"; token: string }
  | { exportId: string; format: "csv" | "json"; scope: "selected" | "loaded"; columns: string[]; rows: ResultValue[][] };

/** What `export_result` answers when a destination was chosen. */
export interface ResultExportReply {
  path: string;
  rows: number;
  bytes: number;
}

/** The "result-export-progress" event. */
export interface ResultExportProgress {
  exportId: string;
  rows: number;
  bytes: number;
}

/** A run's reply: its result and, when the native side could read it, the console's transaction after the run. */
export interface RunReply extends QueryResult {
  transaction?: TransactionStatus;
}

/** One console's entry of `database_session_statuses`: its transaction, or the error that hid it. */
export interface ConsoleStatus {
  sessionId: string | null;
  transaction: TransactionStatus | null;
  error?: AppErrorRecord;
}
