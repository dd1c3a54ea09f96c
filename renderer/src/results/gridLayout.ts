// The grid's geometry: column widths, offsets, the rendered window with its gaps, and scrolling a cell into view.
import type { StatementResult } from "../records/queryResult";

/** The row-number column's least width (numbers of up to three digits). */
export const ROW_NUMBER_WIDTH = 40;
/** What a digit of a row number takes at the grid's 12 px (hinted tabular digits), and the cell's padding, border and a
    little room around them. */
const ROW_NUMBER_DIGIT = 8;
const ROW_NUMBER_FRAME = 12;
export const MIN_COLUMN_WIDTH = 90;
export const MAX_COLUMN_WIDTH = 600;
export const WIDTH_SAMPLE_ROWS = 100;
export const ROW_BAND = 4; // rows per vertical measurement band
export const COLUMN_BAND = 64; // pixels per horizontal measurement band
export const SMALL_PAGE_ROWS = 100;

export function rowHeightOf(preference: number): number {
  return preference === 32 ? 32 : 27;
}

function valueLength(value: unknown): number {
  if (value === null || value === undefined) return 4;
  if (typeof value === "object") return 30;
  return String(value).length;
}

/** Natural widths from the names and the first 100 rows, every column of the statement. */
export function naturalWidths(statement: StatementResult): number[] {
  const widths = statement.columns.map((column) => Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, 8 * column.name.length + 60)));
  for (const row of statement.rows.slice(0, WIDTH_SAMPLE_ROWS)) {
    widths.forEach((width, i) => {
      widths[i] = Math.min(MAX_COLUMN_WIDTH, Math.max(width, 8 * Math.min(74, valueLength(row[i])) + 12));
    });
  }
  return widths;
}

/** The row-number column wide enough for the largest number it shows, so that five digits and more are not clipped. */
export function rowNumberWidth(largest: number): number {
  const digits = String(Math.max(1, Math.trunc(largest))).length;
  return Math.max(ROW_NUMBER_WIDTH, digits * ROW_NUMBER_DIGIT + ROW_NUMBER_FRAME);
}

/** The widths of the visible columns, the last one grown so that the table fills the viewport. */
export function visibleWidths(natural: number[], visible: number[], viewportWidth: number, numberWidth = ROW_NUMBER_WIDTH): number[] {
  const widths = visible.map((column) => natural[column]);
  if (widths.length > 0) {
    const sum = widths.reduce((total, width) => total + width, 0);
    widths[widths.length - 1] += Math.max(0, viewportWidth - numberWidth - sum);
  }
  return widths;
}

/** o[i] is where item i starts; o[n] is the total. */
export function offsets(sizes: number[]): number[] {
  const result = [0];
  for (const size of sizes) result.push(result[result.length - 1] + size);
  return result;
}

export interface Viewport {
  top: number;
  left: number;
  width: number;
  height: number;
}

/** The measurement in bands, so that scrolling within a band changes nothing. */
export function quantizeViewport(raw: Viewport, rowHeight: number): Viewport {
  const band = ROW_BAND * rowHeight;
  return {
    top: Math.floor(raw.top / band) * band,
    left: Math.floor(raw.left / COLUMN_BAND) * COLUMN_BAND,
    width: Math.round(raw.width),
    height: Math.round(raw.height),
  };
}

/** Rows rendered beyond each edge of the viewport: a small page renders whole; a large one the band's slack (the
    measured top lies up to a band below the rendered one) and two rows more. A scroll step past the window rebuilds
    every rendered row, so each row more costs every such step. */
export function rowOverscan(pageRows: number): number {
  return pageRows <= SMALL_PAGE_ROWS ? SMALL_PAGE_ROWS : ROW_BAND + 2;
}
export const COLUMN_OVERSCAN = 2;

/** The rendered indexes of a window range with the kept index added when it lies outside. */
export function withKeptIndex(start: number, end: number, count: number, kept: number | null): number[] {
  const indexes: number[] = [];
  for (let i = Math.max(0, start); i <= Math.min(count - 1, end); i += 1) indexes.push(i);
  if (kept !== null && kept >= 0 && kept < count && (kept < start || kept > end)) {
    indexes.push(kept);
    indexes.sort((a, b) => a - b);
  }
  return indexes;
}

export type Segment = { kind: "item"; index: number } | { kind: "gap"; size: number; from: number; to: number };

/** Rendered items in order, with one gap for each run of skipped items and a trailing gap up to n. */
export function segments(indexes: number[], o: number[]): Segment[] {
  const n = o.length - 1;
  const result: Segment[] = [];
  let next = 0;
  for (const index of indexes) {
    if (index > next) result.push({ kind: "gap", size: o[index] - o[next], from: next, to: index });
    result.push({ kind: "item", index });
    next = index + 1;
  }
  if (next < n) result.push({ kind: "gap", size: o[n] - o[next], from: next, to: n });
  return result;
}

/** The scroll position that brings a cell into view, or the current one when it is visible. */
export function scrollForCell(
  cell: { rowTop: number; columnStart: number; columnEnd: number },
  scroll: { top: number; left: number; width: number; height: number },
  rowHeight: number,
  numberWidth = ROW_NUMBER_WIDTH,
): { top: number; left: number } {
  let { top, left } = scroll;
  if (cell.rowTop < top) top = cell.rowTop;
  else if (cell.rowTop + 2 * rowHeight > top + scroll.height) top = cell.rowTop + 2 * rowHeight - scroll.height;
  if (cell.columnStart < left) left = cell.columnStart;
  else if (cell.columnEnd + numberWidth > left + scroll.width) left = cell.columnEnd + numberWidth - scroll.width;
  return { top, left };
}
