// Data in and out of the grid apart from typing: copying, pasting, importing files and the rows for export.
import { useRef } from "react";
import { normalizeCellValue, validateCell } from "../cellValues";
import {
  copiedText,
  readDelimited,
  recallCopy,
  rememberCopy,
  MAX_IMPORT_BYTES,
  TOO_LARGE,
  type ReadRows,
} from "../delimitedText";
import { cellText, draftCell, editDraftCell, insertDraftRow, pendingChangeCount, type DisplayRow } from "../../records/drafts";
import type { GridCell, GridValue, ResultValue, StatementResult } from "../../records/queryResult";
import { editColumn, type GridModel } from "./gridModel";
import { MAX_PENDING_ROWS } from "./gridTypes";
import type { ImportPreview } from "./useGridState";

function focusedField(): HTMLInputElement | HTMLTextAreaElement | null {
  const element = document.activeElement;
  return element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement ? element : null;
}

export function useGridTransfer(model: GridModel) {
  const { state, props, statement } = model;
  const fileInput = useRef<HTMLInputElement | null>(null);

  const selectionCells = (): GridValue[][] =>
    model.selectedRows.map((row) => model.selectedColumnList.map((column) => draftCell(model.latestDraft.current, row, column, statement.rows)));

  const selectedText = (): string => {
    const field = focusedField();
    if (field) return field.value.slice(field.selectionStart ?? 0, field.selectionEnd ?? 0);
    return copiedText(selectionCells(), state.copyFormat);
  };

  const copyText = async (text: string) => {
    try {
      if (props.onCopyText) await props.onCopyText(text);
      else await navigator.clipboard.writeText(text);
    } catch (error) {
      state.setError(error instanceof Error ? error.message : String(error));
    }
  };

  /** The text a copy puts on the clipboard; cells copied from the grid are remembered so that pasting them back keeps NULL. */
  const copiedSelection = (): string | null => {
    if (focusedField()) return selectedText();
    const cells = selectionCells();
    if (cells.length === 0 || cells[0].length === 0) return null;
    const text = copiedText(cells, state.copyFormat);
    rememberCopy(text, cells);
    return text;
  };

  const copySelection = () => {
    const text = copiedSelection();
    return text === null ? Promise.resolve() : copyText(text);
  };

  const pasteTarget = (): { row: string; column: number } | null => {
    const { selection } = state;
    if (selection.mode === "cells" && model.rect.rows.length > 0) return { row: model.rect.rows[0], column: model.rect.columns[0] };
    return selection.cell;
  };

  const pasteText = (text: string) => {
    if (!model.editable || model.locked || !model.activeRow || model.activeRow.deleted) return;
    const target = pasteTarget();
    if (!target) return;
    let rows: ReadRows | null = recallCopy(text);
    if (!rows) {
      const outcome = readDelimited(text, "\t");
      if ("error" in outcome) {
        state.setError(outcome.error);
        return;
      }
      rows = outcome.rows;
    }
    const start = model.visible.indexOf(target.column);
    const mapping = rows[0].map((_, i) => {
      const column = model.visible[start + i];
      return column === undefined || editColumn(model, column)?.generated ? -1 : column;
    });
    if (rows.length === 1 && rows[0].length === 1 && mapping[0] >= 0) {
      const mapped = editColumn(model, mapping[0])!;
      const field = rows[0][0];
      let value: GridValue;
      try {
        value = normalizeCellValue(mapped, field.value ?? { kind: "value", value: field.text });
      } catch (error) {
        state.setError(error instanceof Error ? error.message : String(error));
        return;
      }
      const problem = validateCell(mapped, value);
      if (problem) {
        state.setError(problem);
        return;
      }
      const row = model.rowById(target.row);
      if (row) model.changeDraft(editDraftCell(model.latestDraft.current, row, target.column, value, statement.rows));
      return;
    }
    const from = model.pageRows.findIndex((row) => row.id === target.row);
    const targets = model.pageRows.slice(Math.max(0, from)).map((row) => row.id);
    state.setError("");
    state.setOverlays((current) => ({
      ...current,
      editor: null,
      importPreview: {
        statement, text, delimiter: "\t", mapping, fileName: null, copied: rows,
        target: { available: targets.length, row: (i: number) => targets[i] },
      },
    }));
  };

  const pasteSelection = async () => {
    const field = focusedField();
    const before = field && !field.readOnly ? { value: field.value, start: field.selectionStart ?? 0, end: field.selectionEnd ?? 0 } : null;
    const request = { statement, hidden: state.hiddenColumns, anchor: state.selection.cellAnchor, mode: state.selection.mode, cell: state.selection.cell, draft: model.latestDraft.current };
    let text: string;
    try {
      text = props.onReadText ? await props.onReadText() : await navigator.clipboard.readText();
    } catch (error) {
      state.setError(error instanceof Error ? error.message : String(error));
      return;
    }
    if (field && before) {
      if (!field.isConnected || document.activeElement !== field || field.value !== before.value || field.selectionStart !== before.start || field.selectionEnd !== before.end) return;
      const inDialog = field.closest('[role="dialog"]') !== null;
      const inserted = field instanceof HTMLTextAreaElement && inDialog ? text : text.replace(/[\r\n]/g, "");
      const next = before.value.slice(0, before.start) + inserted + before.value.slice(before.end);
      if (inDialog || field.classList.contains("grid-search")) {
        const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(field, next);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      } else if (state.overlays.editor) {
        const editor = state.overlays.editor;
        const row = model.rowById(editor.row);
        if (row) model.changeDraft(editDraftCell(model.latestDraft.current, row, editor.column, { kind: "value", value: next }, statement.rows));
      }
      const caret = before.start + inserted.length;
      requestAnimationFrame(() => field.isConnected && field.setSelectionRange(caret, caret));
      return;
    }
    const stale =
      !model.root.current?.isConnected ||
      model.statementRef.current !== request.statement ||
      state.hiddenColumns !== request.hidden ||
      state.selection.cellAnchor !== request.anchor ||
      state.selection.mode !== request.mode ||
      state.selection.cell !== request.cell ||
      (model.latestDraft.current !== request.draft && (pendingChangeCount(request.draft) > 0 || pendingChangeCount(model.latestDraft.current) > 0));
    if (!stale) pasteText(text);
  };

  const importFile = async (file: File) => {
    if (!model.editable || model.locked) return;
    if (file.size > MAX_IMPORT_BYTES) {
      state.setError(TOO_LARGE);
      return;
    }
    const shown = statement;
    const text = await file.text();
    if (!model.root.current?.isConnected || model.statementRef.current !== shown) return;
    const delimiter = /\.tsv$/i.test(file.name) ? "\t" : ",";
    const outcome = readDelimited(text, delimiter);
    if ("error" in outcome) {
      state.setError(outcome.error);
      return;
    }
    const mapping = headerMapping(outcome.rows[0].map((field) => field.text), model);
    state.setOverlays((current) => ({ ...current, importPreview: { statement, text, delimiter, mapping, fileName: file.name, copied: null, target: null } }));
  };

  /** Stages imported values as new rows or into the target rows; a returned sentence refuses. */
  const applyImport = (preview: ImportPreview, values: GridCell[][], append: boolean): string | null => {
    if (!model.editable || model.locked) return "Finish the current operation before importing.";
    if (model.statementRef.current !== preview.statement) return "The result changed. Select a destination and paste or import again.";
    let next = model.latestDraft.current;
    if (append) {
      for (const cells of values) {
        next = insertDraftRow(next, statement.columns.length);
        const added = next.inserted[next.inserted.length - 1];
        const filled = added.cells.slice();
        for (const cell of cells) filled[cell.column] = cell.value;
        next = { ...next, inserted: next.inserted.map((row) => (row.id === added.id ? { ...row, cells: filled } : row)) };
      }
    } else {
      const target = preview.target;
      const rows: DisplayRow[] = [];
      for (let i = 0; target && i < values.length && i < target.available; i += 1) {
        const row = model.allRows.find((entry) => entry.id === target.row(i));
        if (row && !row.deleted && (row.sourceIndex !== null || next.inserted.some((entry) => entry.id === row.id))) rows.push(row);
      }
      if (!target || values.length > target.available || rows.length !== values.length) {
        return "The destination rows changed or include a deleted row. Choose another selection.";
      }
      rows.forEach((row, i) => {
        for (const cell of values[i]) next = editDraftCell(next, row, cell.column, cell.value, statement.rows);
      });
    }
    if (pendingChangeCount(next) > MAX_PENDING_ROWS) {
      return "A submission supports at most 5,000 changed rows. Submit or revert existing edits, or split the import. No rows were imported.";
    }
    model.changeDraft(next);
    state.setOverlays((current) => ({ ...current, importPreview: null, editor: null }));
    state.setError("");
    if (append && !model.serverPage && typeof state.pageSize === "number") {
      state.setResultPage(Math.floor((model.filtered.length + values.length - 1) / state.pageSize));
    }
    return null;
  };

  /** The statement with the current values of the given rows, DEFAULT written as its text. */
  const resultForRows = (rows: DisplayRow[]): StatementResult => {
    const draft = model.latestDraft.current;
    const exported = rows.map((row) =>
      statement.columns.map((_, column): ResultValue => {
        const changed = row.sourceIndex === null || draft.updated[row.sourceIndex]?.[column] !== undefined;
        if (!changed) return statement.rows[row.sourceIndex!]?.[column] ?? null;
        const value = draftCell(draft, row, column, statement.rows);
        return value.kind === "null" ? null : cellText(value);
      }),
    );
    return { ...statement, rows: exported };
  };

  const openFileChooser = () => {
    if (!model.editable || model.locked) return;
    fileInput.current?.click();
  };

  return { fileInput, copiedSelection, copyText, copySelection, pasteText, pasteSelection, importFile, applyImport, resultForRows, openFileChooser };
}

/** Each header maps to the first writable destination column of exactly that name, else nowhere. */
export function headerMapping(names: string[], model: Pick<GridModel, "editable">): number[] {
  const columns = model.editable?.columns ?? [];
  return names.map((name) => columns.findIndex((column) => !column.generated && column.name === name));
}

export type GridTransfer = ReturnType<typeof useGridTransfer>;
