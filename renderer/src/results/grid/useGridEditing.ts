// Editing in the grid: the in-cell editor and the cell dialog, NULL/DEFAULT/empty, reverting, rows, undo, and the
// Submit, Commit and Roll back actions.
import { useRef } from "react";
import { cellKind, validateCell } from "../cellValues";
import {
  DEFAULT_VALUE,
  cellText,
  deleteDraftRows,
  displayRows,
  draftCell,
  editDraftCell,
  emptyDraft,
  insertDraftRow,
  revertDraftRows,
  type DisplayRow,
  type GridDraft,
} from "../../records/drafts";
import type { GridValue } from "../../records/queryResult";
import { editColumn, type GridModel } from "./gridModel";
import { NO_OVERLAYS } from "./useGridState";

export function useGridEditing(model: GridModel) {
  const { state, props, statement } = model;
  // The inspector button to return to after its cell dialog.
  const inspectorReturn = useRef<HTMLElement | null>(null);
  const rows = statement.rows;
  // The error line's text when it is a value's validation message: it goes once that value is given up.
  const validation = useRef("");
  const showValidation = (message: string) => {
    validation.current = message;
    state.setError(message);
  };
  const dropValidation = () => {
    if (validation.current !== "" && state.error === validation.current) state.setError("");
    validation.current = "";
  };

  const cellValue = (row: DisplayRow, column: number) => draftCell(model.latestDraft.current, row, column, rows);

  const closeEditor = () => state.setOverlays((current) => ({ ...current, editor: null }));

  const startEdit = (rowId: string, column: number, dialog = false) => {
    state.setSelection((current) => ({ ...current, columnSelection: null, mode: current.mode === "column" ? "cells" : current.mode }));
    if (props.disabled || state.busyRef.current) return;
    const row = model.rowById(rowId);
    if (!row) return;
    const value = cellValue(row, column);
    if (model.locked || row.deleted || !model.writableColumn(column)) {
      const name = statement.columns[column]?.name;
      state.setOverlays((current) => ({ ...current, viewer: { title: name ?? "Cell value", text: cellText(value) } }));
      return;
    }
    model.selectCell({ row: rowId, column }, false, false);
    const kind = cellKind(editColumn(model, column)!);
    const useDialog = dialog || (kind !== "text" && kind !== "enum");
    const editor = { row: rowId, column, initial: value };
    state.setOverlays((current) => ({ ...current, editor: useDialog ? null : editor, dialog: useDialog ? editor : null }));
  };

  const setCell = (rowId: string, column: number, value: GridValue, record: boolean) => {
    const row = model.rowById(rowId);
    if (!row || row.deleted || model.locked || !model.writableColumn(column)) return;
    model.changeDraft(editDraftCell(model.latestDraft.current, row, column, value, rows), record);
  };

  const changeCell = (value: GridValue, record = true) => {
    const cell = state.selection.cell;
    if (cell) setCell(cell.row, cell.column, value, record);
  };

  const changeSelectedCells = (value: GridValue) => {
    if (model.locked || !model.editable) return;
    let next = model.latestDraft.current;
    for (const row of model.selectedRows) {
      if (row.deleted) continue;
      for (const column of model.selectedColumnList) {
        const mapped = editColumn(model, column);
        if (!mapped || mapped.generated || (value.kind === "null" && !mapped.nullable)) continue;
        next = editDraftCell(next, row, column, value, rows);
      }
    }
    closeEditor();
    model.changeDraft(next);
  };

  const revertSelection = () => {
    if (props.disabled || state.busyRef.current || !model.editable) return;
    let next = model.latestDraft.current;
    const whole = new Set<string>();
    for (const row of model.selectedRows) {
      if (row.deleted || row.inserted || state.selection.mode === "rows") {
        whole.add(row.id);
        continue;
      }
      for (const column of model.selectedColumnList) {
        const original = draftCell(emptyDraft(), row, column, rows);
        next = editDraftCell(next, row, column, original, rows);
      }
    }
    if (whole.size > 0) next = revertDraftRows(next, whole);
    closeEditor();
    model.changeDraft(next);
    if (draftProblem(next) === null) dropValidation();
  };

  /** Accepts or cancels the in-cell editor; false when its value does not pass the column's check. */
  const finishEditor = (cancel = false, focus = true): boolean => {
    const editor = state.overlays.editor;
    if (!editor) return true;
    const row = model.rowById(editor.row);
    const mapped = editColumn(model, editor.column);
    if (!row || !mapped) {
      closeEditor();
      return true;
    }
    if (cancel) {
      model.changeDraft(editDraftCell(model.latestDraft.current, row, editor.column, editor.initial, rows), false);
      dropValidation();
    } else {
      const problem = validateCell(mapped, cellValue(row, editor.column));
      if (problem) {
        showValidation(`${mapped.name}: ${problem}`);
        return false;
      }
      const before = editDraftCell(model.latestDraft.current, row, editor.column, editor.initial, rows);
      model.changeDraft(model.latestDraft.current, true, before);
      state.setError("");
    }
    closeEditor();
    if (focus) model.focusCell({ row: editor.row, column: editor.column });
    return true;
  };

  const addRow = () => {
    if (!model.editable || model.locked) return;
    const before = model.filtered.length;
    const next = insertDraftRow(model.latestDraft.current, statement.columns.length);
    const id = next.inserted[next.inserted.length - 1].id;
    model.changeDraft(next);
    if (!model.serverPage && typeof state.pageSize === "number") state.setResultPage(Math.floor(before / state.pageSize));
    else if (state.pageSize === "all") state.setResultPage(0);
    const first = model.visible.find((column) => model.writableColumn(column));
    const target = { row: id, column: first ?? model.visible[0] ?? 0 };
    state.setSelection({ mode: "cells", cell: target, cellAnchor: target, columnSelection: null, selected: new Set([id]), selectionAnchor: null });
    if (first !== undefined) state.setOverlays((current) => ({ ...current, editor: { row: id, column: first, initial: DEFAULT_VALUE } }));
    if (first === undefined) model.focusCell(target);
  };

  const deleteRows = () => {
    if (!model.editable || model.locked || model.selectedCount === 0) return;
    closeEditor();
    model.changeDraft(deleteDraftRows(model.latestDraft.current, new Set(state.selection.selected)));
  };

  const cloneRows = () => {
    if (!model.editable || model.locked) return;
    const sources = model.allRows.filter((row) => state.selection.selected.has(row.id) && !row.deleted);
    if (sources.length === 0) return;
    let next = model.latestDraft.current;
    const ids: string[] = [];
    for (const source of sources) {
      const cells = statement.columns.map((_, column) => {
        const mapped = editColumn(model, column);
        if (mapped && (mapped.generated || (mapped.primaryKey && mapped.hasDefault))) return DEFAULT_VALUE;
        return draftCell(next, source, column, rows);
      });
      next = insertDraftRow(next, statement.columns.length);
      const added = next.inserted[next.inserted.length - 1];
      next = { ...next, inserted: next.inserted.map((row) => (row.id === added.id ? { ...row, cells } : row)) };
      ids.push(added.id);
    }
    model.changeDraft(next);
    if (!model.serverPage && typeof state.pageSize === "number") {
      state.setResultPage(Math.floor((model.filtered.length + ids.length - 1) / state.pageSize));
    }
    const last = ids[ids.length - 1];
    const column = model.visible.find((c) => model.writableColumn(c)) ?? model.visible[0] ?? 0;
    state.setSelection({ mode: "rows", cell: { row: last, column }, cellAnchor: null, columnSelection: null, selected: new Set(ids), selectionAnchor: last });
    model.focusCell({ row: last, column });
  };

  const revertAll = () => {
    closeEditor();
    model.changeDraft(emptyDraft());
    dropValidation();
  };

  const revertSelectedRows = () => {
    closeEditor();
    const next = revertDraftRows(model.latestDraft.current, new Set(state.selection.selected));
    model.changeDraft(next);
    if (draftProblem(next) === null) dropValidation();
  };

  const undoRedo = (redo: boolean) => {
    if (model.locked || !model.editable) return;
    model.undoRedo(redo);
  };

  /** The first value of the draft that fails its column's check, as the error line shows it. */
  const draftProblem = (draft: GridDraft): string | null => {
    for (const row of displayRows(rows, draft)) {
      if (row.deleted) continue;
      const columns = row.inserted ? statement.columns.map((_, i) => i) : Object.keys(draft.updated[row.sourceIndex!] ?? {}).map(Number);
      for (const column of columns.sort((a, b) => a - b)) {
        const mapped = editColumn(model, column);
        if (!mapped || mapped.generated) continue;
        const problem = validateCell(mapped, draftCell(draft, row, column, rows));
        if (problem) return `${mapped.name}: ${problem}`;
      }
    }
    return null;
  };

  const action = async (kind: "submit" | "commit" | "rollback") => {
    if (state.busyRef.current || props.disabled) return;
    const draft = model.latestDraft.current;
    if (kind !== "rollback" && model.editable) {
      const problem = draftProblem(draft);
      if (problem) {
        showValidation(problem);
        return;
      }
    }
    state.setOverlays((current) => ({ ...current, cellMenu: null, headerMenu: null, editor: null }));
    state.setBusy(true);
    state.setError("");
    try {
      const done = kind === "submit" ? await props.onSubmit(draft) : kind === "commit" ? await props.onCommit() : await props.onRollback();
      if (done) {
        if (model.token) props.onDraftChange(model.token, null);
        model.clearHistory();
      }
    } catch (error) {
      state.setError(error instanceof Error ? error.message : String(error));
    } finally {
      state.setBusy(false);
    }
  };

  const applyDialog = (value: GridValue) => {
    const dialog = state.overlays.dialog;
    if (dialog && !model.locked) setCell(dialog.row, dialog.column, value, true);
    state.setError("");
    closeDialog();
  };

  const closeDialog = () => {
    const dialog = state.overlays.dialog;
    state.setOverlays((current) => ({ ...current, dialog: null }));
    const back = inspectorReturn.current;
    inspectorReturn.current = null;
    if (back?.isConnected) requestAnimationFrame(() => back.focus({ preventScroll: true }));
    else if (dialog) model.focusCell({ row: dialog.row, column: dialog.column });
  };

  const editInspectedCell = (column: number, element: HTMLElement | null, readOnly: boolean) => {
    const cell = state.selection.cell;
    if (!cell || readOnly || !model.writableColumn(column)) return;
    inspectorReturn.current = element;
    closeEditor();
    const row = model.rowById(cell.row);
    if (!row) return;
    state.setOverlays((current) => ({ ...current, dialog: { row: cell.row, column, initial: cellValue(row, column) } }));
  };

  return {
    startEdit, changeCell, setCell, changeSelectedCells, revertSelection, finishEditor, addRow, deleteRows, cloneRows,
    revertAll, revertSelectedRows, undoRedo, action, applyDialog, closeDialog, editInspectedCell,
    resetOverlays: () => state.setOverlays(NO_OVERLAYS),
  };
}

export type GridEditing = ReturnType<typeof useGridEditing>;
