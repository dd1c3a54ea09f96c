// The result grid's inputs and the view state it remembers per result.
import type { SchemaInfo } from "../../sql/catalog";
import type { Extractor } from "../delimitedText";
import type { GridDraft } from "../../records/drafts";
import type { LocalSortKey, PageSize } from "../localRows";
import type {
  GridFilter,
  GridSort,
  GridValue,
  ResultExportProgress,
  ResultExportReply,
  ResultExportRequest,
  StatementResult,
  TransactionStatus,
} from "../../records/queryResult";
import type { RelatedRowsRequest } from "../relatedRows";
import type { CellRef, Selection } from "./gridSelection";

export interface GridViewState extends Selection {
  statement: StatementResult;
  copyFormat: Extractor;
  search: string;
  resultPage: number;
  pageSize: PageSize;
  sort: LocalSortKey[];
  hiddenColumns: ReadonlySet<number>;
  error: string;
  inspectorOpen: boolean;
  viewportKey: string;
  scrollTop: number;
  scrollLeft: number;
}

export interface PageRequest {
  offset: number;
  limit: number;
  sort: GridSort[];
  filters: GridFilter[];
}

export interface EditableGridProps {
  statement: StatementResult;
  sessionId: string;
  sessions: Map<string, GridViewState>;
  schema?: SchemaInfo | null;
  onNavigateRelated(request: RelatedRowsRequest): Promise<void>;
  defaultPageSize: number;
  rowHeight: number;
  onPageRequest?: (request: PageRequest) => Promise<void>;
  drafts: ReadonlyMap<string, GridDraft>;
  disabled: boolean;
  transaction: TransactionStatus | null;
  hasPendingDrafts: boolean;
  onDraftChange(token: string, draft: GridDraft | null): void;
  onSubmit(draft: GridDraft): Promise<boolean>;
  onCommit(): Promise<boolean>;
  onRollback(): Promise<boolean>;
  /** The whole sentence of the last submit, commit or roll back of this result that the server refused, if any. */
  failure?: string | null;
  onExport(request: ResultExportRequest): Promise<ResultExportReply | null>;
  onExportBackground?: () => void;
  onCancelExport(exportId: string): Promise<void>;
  exportProgress: ResultExportProgress | null;
  onCopyText?: (text: string) => Promise<unknown> | unknown;
  onReadText?: () => Promise<string>;
}

/** The in-cell editor and the cell dialog: the cell and its value when editing began. */
export interface CellEditor extends CellRef {
  initial: GridValue;
}

export const PAGE_SIZE_CHOICES = [10, 100, 500, 1000] as const;
export const SERVER_PAGE_LIMIT = 5000;
export const LOCAL_PAGE_LIMIT = 1_000_000;
export const UNDO_LIMIT = 100;
export const MAX_PENDING_ROWS = 5000;
export const MAX_FILTERS = 20;
