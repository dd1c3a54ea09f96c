// The records of a query run as the native side sends them (`execute_query`, `grid_page`, …).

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
  arrayDelimiter?: string;
  enumValues?: string[];
}

export interface ResultEditInfo {
  readOnly?: boolean;
  token: string;
  resultId: string;
  schema: string;
  table: string;
  columns: ResultEditColumn[];
}

export interface GridSort {
  column: number;
  direction: "asc" | "desc";
}

export interface GridFilter {
  column: number;
  operator: string;
  value: string | null;
  upper: string | null;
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

export type DisplayValue = string | null;

export interface StatementResult {
  command: string;
  columns: ResultColumn[];
  rows: DisplayValue[][];
  rowCount: number;
  truncated: boolean;
  edit?: ResultEditInfo;
  readOnlyReason?: string;
  page?: ResultPage;
  pagingUnavailableReason?: string;
  exportToken?: string;
  exportUnavailableReason?: string;
}

export interface QueryResult {
  statements: StatementResult[];
  durationMs: number;
  notices: string[];
}

/** The transaction record of a console (`transaction_status`, `finish_transaction`). */
export interface TransactionStatus {
  state: "idle" | "transaction" | "failed";
  gridPending: boolean;
  connectionLost?: boolean;
}

export const EMPTY_RESULT: QueryResult = Object.freeze({ statements: [], durationMs: 0, notices: [] }) as QueryResult;
