// The grid's selection as a value: modes, the cell rectangle, row choices and what they select.
import type { DisplayRow } from "../../records/drafts";

export type SelectionMode = "cells" | "rows" | "column";

export interface CellRef {
  row: string;
  column: number;
}

export interface Selection {
  mode: SelectionMode;
  cell: CellRef | null;
  cellAnchor: CellRef | null;
  columnSelection: number | null;
  selected: ReadonlySet<string>;
  selectionAnchor: string | null;
}

export const EMPTY_SELECTION: Selection = Object.freeze({
  mode: "cells",
  cell: null,
  cellAnchor: null,
  columnSelection: null,
  selected: new Set<string>(),
  selectionAnchor: null,
}) as Selection;

export interface Rectangle {
  rows: string[];
  columns: number[];
}

/** The page rows and visible columns between the anchor and the active cell, inclusive. */
export function rectangle(selection: Selection, pageRows: DisplayRow[], visible: number[]): Rectangle {
  const { cellAnchor: anchor, cell } = selection;
  if (!anchor || !cell) return { rows: [], columns: [] };
  const r1 = pageRows.findIndex((row) => row.id === anchor.row);
  const r2 = pageRows.findIndex((row) => row.id === cell.row);
  const c1 = visible.indexOf(anchor.column);
  const c2 = visible.indexOf(cell.column);
  if (r1 < 0 || r2 < 0 || c1 < 0 || c2 < 0) return { rows: [], columns: [] };
  return {
    rows: pageRows.slice(Math.min(r1, r2), Math.max(r1, r2) + 1).map((row) => row.id),
    columns: visible.slice(Math.min(c1, c2), Math.max(c1, c2) + 1),
  };
}

export function selectedColumns(selection: Selection, visible: number[], rect: Rectangle): number[] {
  if (selection.mode === "column") return selection.columnSelection === null ? [] : [selection.columnSelection];
  if (selection.mode === "rows") return visible;
  return rect.columns;
}

/** Cells mode: the target becomes active, extending from the existing anchor (or the active cell) when asked. */
export function selectCells(selection: Selection, target: CellRef, extend: boolean, pageRows: DisplayRow[], visible: number[]): Selection {
  const anchor = extend ? (selection.mode === "cells" && selection.cellAnchor) || selection.cell || target : target;
  const next: Selection = { ...selection, mode: "cells", columnSelection: null, cellAnchor: anchor, cell: target };
  return { ...next, selected: new Set(rectangle(next, pageRows, visible).rows) };
}

export function selectAllCells(pageRows: DisplayRow[], visible: number[]): Selection | null {
  if (pageRows.length === 0 || visible.length === 0) return null;
  return {
    mode: "cells",
    cellAnchor: { row: pageRows[0].id, column: visible[0] },
    cell: { row: pageRows[pageRows.length - 1].id, column: visible[visible.length - 1] },
    columnSelection: null,
    selected: new Set(pageRows.map((row) => row.id)),
    selectionAnchor: null,
  };
}

/** A click on a row number: ⌘/Ctrl adds to a row selection, Shift adds the range from the row anchor. */
export function selectRow(
  selection: Selection,
  row: string,
  modifiers: { toggle: boolean; range: boolean },
  filtered: DisplayRow[],
  pageRows: DisplayRow[],
  visible: number[],
): Selection {
  const set = new Set(modifiers.toggle && selection.mode === "rows" ? selection.selected : []);
  const anchorIndex = selection.selectionAnchor === null ? -1 : filtered.findIndex((entry) => entry.id === selection.selectionAnchor);
  const clickedIndex = filtered.findIndex((entry) => entry.id === row);
  let rowAnchor: string | null = row;
  if (modifiers.range && anchorIndex >= 0 && clickedIndex >= 0) {
    for (let i = Math.min(anchorIndex, clickedIndex); i <= Math.max(anchorIndex, clickedIndex); i += 1) set.add(filtered[i].id);
    rowAnchor = selection.selectionAnchor;
  } else if (set.has(row)) set.delete(row);
  else set.add(row);
  const activeRow = set.has(row) ? row : pageRows.find((entry) => set.has(entry.id))?.id ?? null;
  const cell = activeRow !== null && visible.length > 0 ? { row: activeRow, column: visible[0] } : null;
  return { mode: "rows", cellAnchor: null, columnSelection: null, selected: set, selectionAnchor: rowAnchor, cell };
}

export function selectColumn(column: number, pageRows: DisplayRow[]): Selection {
  const first = pageRows[0];
  return {
    mode: "column",
    columnSelection: column,
    selected: new Set(pageRows.map((row) => row.id)),
    cell: first ? { row: first.id, column } : null,
    cellAnchor: first ? { row: first.id, column } : null,
    selectionAnchor: null,
  };
}

/** Shift + Space: the active row alone, as the row anchor. */
export function selectActiveRow(selection: Selection): Selection {
  if (!selection.cell) return selection;
  return { ...selection, mode: "rows", cellAnchor: null, columnSelection: null, selected: new Set([selection.cell.row]), selectionAnchor: selection.cell.row };
}

/** The target of a move by dx columns and dy rows, clamped to the page and the visible columns. */
export function moveTarget(cell: CellRef, dx: number, dy: number, wrap: boolean, pageRows: DisplayRow[], visible: number[]): CellRef | null {
  let row = pageRows.findIndex((entry) => entry.id === cell.row);
  let column = visible.indexOf(cell.column);
  if (row < 0 || column < 0 || visible.length === 0) return null;
  row += dy;
  column += dx;
  if (wrap) {
    if (column >= visible.length && row < pageRows.length - 1) {
      column = 0;
      row += 1;
    } else if (column < 0 && row > 0) {
      column = visible.length - 1;
      row -= 1;
    }
  }
  row = Math.max(0, Math.min(pageRows.length - 1, row));
  column = Math.max(0, Math.min(visible.length - 1, column));
  return { row: pageRows[row].id, column: visible[column] };
}
