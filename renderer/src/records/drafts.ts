// Grid edit drafts: the unsent cell edits, deletions and insertions of one editable result, and their conversions.
import type { GridCell, GridChange, GridValue, RecoveredGridEdits, ResultValue, StatementResult } from "./queryResult";

export interface InsertedRow {
  id: string;
  cells: GridValue[];
}

export interface GridDraft {
  updated: Record<number, Record<number, GridValue>>;
  deleted: number[];
  inserted: InsertedRow[];
  nextId: number;
}

export interface DisplayRow {
  id: string;
  sourceIndex: number | null;
  inserted: InsertedRow | null;
  deleted: boolean;
}

export const NULL_VALUE: GridValue = Object.freeze({ kind: "null" });
export const DEFAULT_VALUE: GridValue = Object.freeze({ kind: "default" });

/** The text a loaded value shows: NULL for a missing value, JSON for objects. */
export function displayText(value: ResultValue): string {
  if (value === null || value === undefined) return "NULL";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

export function cellValueOf(value: ResultValue): GridValue {
  if (value === null || value === undefined) return NULL_VALUE;
  return { kind: "value", value: displayText(value) };
}

export function cellText(cell: GridValue): string {
  if (cell.kind === "value") return cell.value;
  return cell.kind === "null" ? "NULL" : "DEFAULT";
}

export function sameCell(a: GridValue, b: GridValue): boolean {
  if (a.kind !== b.kind) return false;
  return a.kind !== "value" || a.value === (b as { value: string }).value;
}

export function emptyDraft(): GridDraft {
  return { updated: {}, deleted: [], inserted: [], nextId: 1 };
}

function updatedRows(draft: GridDraft): number[] {
  return Object.keys(draft.updated).map(Number);
}

export function pendingChangeCount(draft: GridDraft | null | undefined): number {
  if (!draft) return 0;
  const updated = new Set(updatedRows(draft));
  const deletedOnly = draft.deleted.filter((row) => !updated.has(row)).length;
  return updated.size + deletedOnly + draft.inserted.length;
}

export function otherPendingChanges(drafts: ReadonlyMap<string, GridDraft> | Record<string, GridDraft>, leaveOut: string | null): number {
  const entries = drafts instanceof Map ? [...drafts.entries()] : Object.entries(drafts);
  return entries.reduce((sum, [key, draft]) => (key === leaveOut ? sum : sum + pendingChangeCount(draft)), 0);
}

export function rowIndexOf(id: string): number | null {
  if (!id.startsWith("row-")) return null;
  const index = Number(id.slice(4));
  return Number.isSafeInteger(index) && index >= 0 ? index : null;
}

export function draftCell(draft: GridDraft, row: DisplayRow, column: number, rows: ResultValue[][]): GridValue {
  if (row.inserted) {
    const inserted = draft.inserted.find((entry) => entry.id === row.id) ?? row.inserted;
    return inserted.cells[column] ?? DEFAULT_VALUE;
  }
  const index = row.sourceIndex;
  if (index === null) return NULL_VALUE;
  const updated = draft.updated[index]?.[column];
  if (updated) return updated;
  return cellValueOf(rows[index]?.[column]);
}

export function editDraftCell(draft: GridDraft, row: DisplayRow, column: number, value: GridValue, rows: ResultValue[][]): GridDraft {
  const index = row.sourceIndex;
  if (index !== null && draft.deleted.includes(index)) return draft;
  if (row.id.startsWith("new-")) {
    return {
      ...draft,
      inserted: draft.inserted.map((entry) =>
        entry.id === row.id ? { ...entry, cells: entry.cells.map((cell, i) => (i === column ? value : cell)) } : entry,
      ),
    };
  }
  if (index === null) return draft;
  const rowCells = { ...(draft.updated[index] ?? {}) };
  if (sameCell(value, cellValueOf(rows[index]?.[column]))) delete rowCells[column];
  else rowCells[column] = value;
  const updated = { ...draft.updated };
  if (Object.keys(rowCells).length === 0) delete updated[index];
  else updated[index] = rowCells;
  return { ...draft, updated };
}

export function insertDraftRow(draft: GridDraft, columnCount: number): GridDraft {
  const row: InsertedRow = { id: `new-${draft.nextId}`, cells: Array.from({ length: columnCount }, () => DEFAULT_VALUE) };
  return { ...draft, inserted: [...draft.inserted, row], nextId: draft.nextId + 1 };
}

function sortedUnique(rows: number[]): number[] {
  return [...new Set(rows)].sort((a, b) => a - b);
}

export function deleteDraftRows(draft: GridDraft, ids: ReadonlySet<string>): GridDraft {
  const rows: number[] = [];
  for (const id of ids) {
    const index = rowIndexOf(id);
    if (index !== null) rows.push(index);
  }
  return {
    ...draft,
    deleted: sortedUnique([...draft.deleted, ...rows]),
    inserted: draft.inserted.filter((row) => !ids.has(row.id)),
  };
}

export function revertDraftRows(draft: GridDraft, ids: ReadonlySet<string>): GridDraft {
  const rows = new Set<number>();
  for (const id of ids) {
    const index = rowIndexOf(id);
    if (index !== null) rows.add(index);
  }
  const updated = { ...draft.updated };
  for (const row of rows) delete updated[row];
  return {
    ...draft,
    updated,
    deleted: draft.deleted.filter((row) => !rows.has(row)),
    inserted: draft.inserted.filter((row) => !ids.has(row.id)),
  };
}

export function displayRows(rows: ResultValue[][], draft: GridDraft): DisplayRow[] {
  const deleted = new Set(draft.deleted);
  const result: DisplayRow[] = rows.map((_, index) => ({
    id: `row-${index}`,
    sourceIndex: index,
    inserted: null,
    deleted: deleted.has(index),
  }));
  for (const row of draft.inserted) result.push({ id: row.id, sourceIndex: null, inserted: row, deleted: false });
  return result;
}

export function draftChanges(draft: GridDraft): GridChange[] {
  const changes: GridChange[] = draft.deleted.map((row) => ({ kind: "delete", row }));
  const deleted = new Set(draft.deleted);
  for (const row of updatedRows(draft).sort((a, b) => a - b)) {
    if (deleted.has(row)) continue;
    const cells = draft.updated[row];
    const values: GridCell[] = Object.keys(cells)
      .map(Number)
      .sort((a, b) => a - b)
      .map((column) => ({ column, value: cells[column] }));
    changes.push({ kind: "update", row, values });
  }
  for (const row of draft.inserted) {
    const values: GridCell[] = [];
    row.cells.forEach((value, column) => {
      if (value.kind !== "default") values.push({ column, value });
    });
    changes.push({ kind: "insert", values });
  }
  return changes;
}

export function recoverableEdits(statement: StatementResult, draft: GridDraft | null | undefined, sql: string): RecoveredGridEdits | null {
  const edit = statement.edit;
  if (!edit || !draft || pendingChangeCount(draft) === 0) return null;
  const changes = draftChanges(draft);
  const originals: Record<string, ResultValue[]> = {};
  for (const change of changes) {
    if (change.kind !== "insert") originals[String(change.row)] = statement.rows[change.row] ?? [];
  }
  return {
    id: edit.resultId,
    sql,
    schema: edit.schema,
    table: edit.table,
    columns: statement.columns.map((column) => column.name),
    originals,
    changes,
  };
}

function csvField(value: ResultValue): string {
  if (value === null || value === undefined) return "";
  return `"${displayText(value).replaceAll('"', '""')}"`;
}

export function resultCsv(statement: StatementResult): string {
  const lines = [statement.columns.map((column) => `"${column.name.replaceAll('"', '""')}"`).join(",")];
  for (const row of statement.rows) lines.push(statement.columns.map((_, i) => csvField(row[i])).join(","));
  return lines.join("\r\n");
}
