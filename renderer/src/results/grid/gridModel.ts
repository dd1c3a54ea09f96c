// What the grid's operation hooks share: the inputs, the derived rows and columns, the state and the draft.
import type { MutableRefObject } from "react";
import type { DisplayRow, GridDraft } from "../../records/drafts";
import type { LocalSortKey, PageWindow } from "../localRows";
import type { GridValue, ResultEditColumn, ResultEditInfo, ResultPage, StatementResult } from "../../records/queryResult";
import type { CellRef, Rectangle } from "./gridSelection";
import type { EditableGridProps } from "./gridTypes";
import type { GridState } from "./useGridState";

export interface GridModel {
  props: EditableGridProps;
  statement: StatementResult;
  statementRef: MutableRefObject<StatementResult>;
  root: MutableRefObject<HTMLDivElement | null>;
  viewport: MutableRefObject<HTMLDivElement | null>;
  state: GridState;
  editable: ResultEditInfo | null;
  token: string | null;
  draft: GridDraft;
  latestDraft: MutableRefObject<GridDraft>;
  changeDraft(next: GridDraft, record?: boolean, undoTo?: GridDraft | null): void;
  undoRedo(redo: boolean): void;
  clearHistory(): void;
  pending: number;
  elsewhere: number;
  transactionActive: boolean;
  locked: boolean;
  serverPage: ResultPage | null;
  serverBlocked: boolean;
  activeSort: LocalSortKey[];
  visible: number[];
  allRows: DisplayRow[];
  filtered: DisplayRow[];
  window: PageWindow;
  pageRows: DisplayRow[];
  rowHeight: number;
  /** Width of the row-number column in pixels. */
  numberWidth: number;
  columnOffsets: number[];
  rect: Rectangle;
  selectedColumnList: number[];
  selectedRows: DisplayRow[];
  activeRow: DisplayRow | null;
  activeColumn: ResultEditColumn | null;
  selectedCount: number;
  selectedWritable: boolean;
  selectedNullable: boolean;
  selectedPending: boolean;
  /** The current value of a cell, draft edits included. */
  draftValue(row: DisplayRow, column: number): GridValue;
  /** A mapped column that is neither generated nor missing. */
  writableColumn(column: number): boolean;
  /** Makes a cell active (extending the rectangle when asked), focusing it and scrolling it into view unless `focus` is false. */
  selectCell(cell: CellRef, extend?: boolean, focus?: boolean): void;
  /** Focuses a cell without the browser's scrolling, after scrolling it into view; waits a frame when it is not rendered yet. */
  focusCell(cell: CellRef): void;
  rowById(id: string): DisplayRow | null;
}

/** The edit mapping's column at a position, when the result is editable. */
export function editColumn(model: Pick<GridModel, "editable">, column: number): ResultEditColumn | null {
  return model.editable?.columns[column] ?? null;
}
