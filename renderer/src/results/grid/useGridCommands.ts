// The grid's gestures: keys, mouse, menu entries, the "sorvel-grid-command" page event and copy/paste events.
import { useEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { isEditableTextField } from "../../ui/pageCommands";
import type { RelationshipLink } from "../relatedRows";
import { gridKeyAction, type GridKeyAction } from "./gridKeys";
import type { GridModel } from "./gridModel";
import { EMPTY_SELECTION, moveTarget, selectActiveRow, selectAllCells, selectColumn, selectRow, type CellRef } from "./gridSelection";
import type { GridEditing } from "./useGridEditing";
import type { GridPaging } from "./useGridPaging";
import type { GridTransfer } from "./useGridTransfer";

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

export interface GridRelated {
  links: RelationshipLink[];
  navigate(link: RelationshipLink): void;
}

export function useGridCommands(model: GridModel, editing: GridEditing, paging: GridPaging, transfer: GridTransfer, related: GridRelated) {
  const { state } = model;
  const drag = useRef({ active: false, moved: false });
  const dialogOpen = () => {
    const o = state.overlays;
    return o.dialog !== null || o.importPreview !== null || o.filterOpen || o.exportOpen || o.pageSizeForm;
  };

  const selectAll = () => {
    const next = selectAllCells(model.pageRows, model.visible);
    if (!next) return;
    state.setSelection(next);
    model.focusCell(next.cell!);
  };

  const moveCell = (dx: number, dy: number, options: { edit?: boolean; extend?: boolean; wrap?: boolean } = {}) => {
    const cell = state.selection.cell;
    if (!cell) return;
    const target = moveTarget(cell, dx, dy, options.wrap ?? false, model.pageRows, model.visible);
    if (!target) return;
    state.setOverlays((current) => ({ ...current, editor: null }));
    const row = model.rowById(target.row);
    if (options.edit && row && !row.deleted && model.writableColumn(target.column)) editing.startEdit(target.row, target.column);
    else model.selectCell(target, options.extend ?? false);
  };

  const hideColumns = (hidden: Set<number>) => {
    if (hidden.size >= model.statement.columns.length) return;
    state.setHiddenColumns(hidden);
    const visible = model.statement.columns.map((_, i) => i).filter((i) => !hidden.has(i));
    const cell = state.selection.cell;
    state.setOverlays((current) => ({ ...current, editor: null }));
    if (!cell) return;
    const column = hidden.has(cell.column) ? visible[0] : cell.column;
    const target = { row: cell.row, column };
    state.setSelection({ mode: "cells", cell: target, cellAnchor: target, columnSelection: null, selected: new Set([cell.row]), selectionAnchor: null });
  };

  const openInspector = () => {
    if (state.overlays.editor && !editing.finishEditor(false, false)) return;
    if (!state.selection.cell && model.pageRows.length > 0 && model.visible.length > 0) {
      model.selectCell({ row: model.pageRows[0].id, column: model.visible[0] }, false, false);
    }
    state.setInspectorOpen(true);
  };
  const closeInspector = () => {
    state.setInspectorOpen(false);
    if (state.selection.cell) model.focusCell(state.selection.cell);
  };
  const toggleInspector = () => (state.inspectorOpen ? closeInspector() : openInspector());
  const inspectRow = (delta: number) => {
    const index = model.activeRow ? model.pageRows.findIndex((row) => row.id === model.activeRow!.id) : -1;
    const target = model.pageRows[index + delta];
    if (target) model.selectCell({ row: target.id, column: state.selection.cell?.column ?? model.visible[0] }, false, false);
  };

  const cellMenuAtActive = () => {
    const cell = state.selection.cell;
    const element = cell && model.root.current?.querySelector<HTMLElement>(`td[data-row="${cell.row}"][data-column="${cell.column}"]`);
    if (!cell || !element) return;
    const rect = element.getBoundingClientRect();
    state.setOverlays((current) => ({ ...current, headerMenu: null, cellMenu: { x: rect.left, y: rect.bottom } }));
  };

  const relatedAction = (id: string) => {
    const link = related.links.find((entry) => `related.open.${entry.id}` === id);
    if (link) related.navigate(link);
  };

  const columnAction = (id: string) => {
    if (id === "column.showAll") hideColumns(new Set());
    const toggle = /^column\.toggle\.(\d+)$/.exec(id);
    if (toggle) {
      const column = Number(toggle[1]);
      const hidden = new Set(state.hiddenColumns);
      if (hidden.has(column)) hidden.delete(column);
      else hidden.add(column);
      hideColumns(hidden);
    }
  };

  const cellMenuAction = (id: string) => {
    const cell = state.selection.cell;
    if (id.startsWith("related.open.")) return relatedAction(id);
    if (id === "extractor.tsv" || id === "extractor.csv") return state.setCopyFormat(id === "extractor.csv" ? "csv" : "tsv");
    switch (id) {
      case "cell.edit":
        if (cell) editing.startEdit(cell.row, cell.column);
        return;
      case "cell.expandedEdit":
        if (cell) editing.startEdit(cell.row, cell.column, true);
        return;
      case "row.inspect":
        return openInspector();
      case "cell.revert":
        return editing.revertSelection();
      case "cell.default":
        return editing.changeSelectedCells({ kind: "default" });
      case "cell.clear":
        return editing.changeSelectedCells({ kind: "value", value: "" });
      case "cell.null":
        return editing.changeSelectedCells({ kind: "null" });
      case "cell.copy":
        return void transfer.copySelection();
      case "cell.paste":
        return void transfer.pasteSelection();
      case "row.add":
        return editing.addRow();
      case "row.delete":
        return editing.deleteRows();
      case "row.clone":
        return editing.cloneRows();
      case "cell.import":
        return transfer.openFileChooser();
      case "cell.export":
        return state.setOverlays((current) => ({ ...current, exportOpen: true }));
    }
  };

  const headerMenuAction = (id: string, column: number) => {
    switch (id) {
      case "column.copyName":
        return void transfer.copyText(model.statement.columns[column].name);
      case "column.select": {
        const next = selectColumn(column, model.pageRows);
        state.setSelection(next);
        if (next.cell) model.focusCell(next.cell);
        return;
      }
      case "column.filter":
        return state.setOverlays((current) => ({ ...current, filterOpen: true }));
      case "column.hide":
        return hideColumns(new Set([...state.hiddenColumns, column]));
      case "column.hideOthers":
        return hideColumns(new Set(model.statement.columns.map((_, i) => i).filter((i) => i !== column)));
      case "column.ascending":
      case "column.descending":
        return paging.applySort(column, id === "column.ascending" ? "ascending" : "descending", false);
      case "column.addAscending":
      case "column.addDescending":
        return paging.applySort(column, id === "column.addAscending" ? "ascending" : "descending", true);
      case "column.clearSort":
        return paging.clearSort();
      default:
        return columnAction(id);
    }
  };

  const focusSearch = () => {
    const search = model.root.current?.querySelector<HTMLInputElement>(".grid-search");
    search?.focus();
    search?.select();
  };

  const run = (action: GridKeyAction) => {
    const extendEdge = (to: CellRef, extend: boolean) => model.selectCell(to, extend);
    switch (action.kind) {
      case "closeViewer":
        state.setOverlays((current) => ({ ...current, viewer: null }));
        if (state.selection.cell) model.focusCell(state.selection.cell);
        return;
      case "inspector":
        return toggleInspector();
      case "commit":
        return void editing.action("commit");
      case "addRow":
        return editing.addRow();
      case "submit":
        if (model.pending > 0 && !model.locked) void editing.action("submit");
        return;
      case "cancelEdit":
        editing.finishEditor(true);
        return;
      case "acceptEdit":
        editing.finishEditor();
        return;
      case "acceptAndMove":
        if (editing.finishEditor(false, false)) moveCell(action.dx, 0, { edit: true, wrap: true });
        return;
      case "revertSelection":
        return editing.revertSelection();
      case "undo":
      case "redo":
        return editing.undoRedo(action.kind === "redo");
      case "focusFilter":
        return focusSearch();
      case "setNull":
        return editing.changeSelectedCells({ kind: "null" });
      case "setDefault":
        return editing.changeSelectedCells({ kind: "default" });
      case "cloneRows":
        return editing.cloneRows();
      case "cellMenu":
        return cellMenuAtActive();
      case "selectAll":
        return selectAll();
      case "move":
        return moveCell(action.dx, action.dy, { extend: action.extend, wrap: action.wrap });
      case "edge": {
        const cell = state.selection.cell;
        if (!cell || model.visible.length === 0) return;
        const column = action.horizontal === "first" ? model.visible[0] : model.visible[model.visible.length - 1];
        const rows = model.pageRows;
        const row = action.vertical === null ? cell.row : (action.vertical === "first" ? rows[0] : rows[rows.length - 1])?.id;
        if (row) extendEdge({ row, column }, action.extend);
        return;
      }
      case "pageMove": {
        const height = model.viewport.current?.clientHeight ?? 0;
        const rows = Math.max(1, Math.floor(height / model.rowHeight) - 1);
        return moveCell(0, action.direction * rows, { extend: action.extend });
      }
      case "collapse": {
        const cell = state.selection.cell;
        if (cell) model.selectCell(cell, false);
        return;
      }
      case "edit": {
        const cell = state.selection.cell;
        if (cell) editing.startEdit(cell.row, cell.column);
        return;
      }
      case "selectRow":
        return state.setSelection((current) => selectActiveRow(current));
      case "selectColumn": {
        const cell = state.selection.cell;
        if (!cell) return;
        const next = selectColumn(cell.column, model.pageRows);
        state.setSelection({ ...next, cell });
        return;
      }
      case "deleteRows":
        return editing.deleteRows();
      case "swallow":
        return;
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    const action = gridKeyAction(event, {
      mac,
      dialogOpen: dialogOpen() || target.closest('[role="dialog"], .record-inspector, [role="menu"]') !== null,
      viewerOpen: state.overlays.viewer !== null,
      focusInFilter: target.classList.contains("grid-search"),
      focusInControl: target.closest("input, textarea, select, button") !== null,
      editorOpen: state.overlays.editor !== null,
      editorIsList: target instanceof HTMLSelectElement,
      locked: model.locked,
      commitWanted: model.transactionActive,
      hasActiveCell: state.selection.cell !== null,
    });
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    run(action);
  };

  // Menu and shortcut commands the window's dispatcher forwards to the focused grid.
  const latest = useRef({ run, transfer, editing, model, focusSearch });
  latest.current = { run, transfer, editing, model, focusSearch };
  useEffect(() => {
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<{ command: unknown; handled: boolean }>).detail;
      const { transfer: t, editing: e, model: m, focusSearch: find } = latest.current;
      const root = m.root.current;
      const focused = document.activeElement;
      if (!detail || typeof detail.command !== "string" || !root || !focused || !root.contains(focused)) return;
      const command = detail.command;
      const field = isEditableTextField(focused) ? focused : null;
      if (focused.closest('[role="dialog"], .record-inspector')) {
        if (command === "edit.copy") void t.copySelection();
        else if (command === "edit.paste") void t.pasteSelection();
        else if (command === "edit.selectAll") field?.select();
        else if (command === "edit.undo" || command === "edit.redo") document.execCommand(command === "edit.undo" ? "undo" : "redo");
        detail.handled = true;
        return;
      }
      const inFilter = focused.classList.contains("grid-search");
      switch (command) {
        case "submit":
          if (m.pending > 0 && !m.locked) void e.action("submit");
          break;
        case "commit":
        case "rollback":
          if (!m.locked) void e.action(command);
          break;
        case "edit.copy":
          void t.copySelection();
          break;
        case "edit.paste":
          void t.pasteSelection();
          break;
        case "edit.selectAll":
          if (field) field.select();
          else latest.current.run({ kind: "selectAll" });
          break;
        case "edit.find":
          find();
          break;
        case "edit.undo":
        case "edit.redo":
          if (inFilter) document.execCommand(command === "edit.undo" ? "undo" : "redo");
          else e.undoRedo(command === "edit.redo");
          break;
        default:
          return;
      }
      detail.handled = true;
    };
    window.addEventListener("sorvel-grid-command", listener);
    return () => window.removeEventListener("sorvel-grid-command", listener);
  }, []);

  // The document's own copy and paste events outside text fields.
  useEffect(() => {
    const root = model.root.current;
    if (!root) return;
    const copy = (event: ClipboardEvent) => {
      if ((event.target as Element).closest?.("input, textarea")) return;
      event.preventDefault();
      event.clipboardData?.setData("text/plain", latest.current.transfer.copiedSelection() ?? "");
    };
    const paste = (event: ClipboardEvent) => {
      if ((event.target as Element).closest?.("input, textarea")) return;
      event.preventDefault();
      latest.current.transfer.pasteText(event.clipboardData?.getData("text/plain") ?? "");
    };
    root.addEventListener("copy", copy);
    root.addEventListener("paste", paste);
    return () => {
      root.removeEventListener("copy", copy);
      root.removeEventListener("paste", paste);
    };
  }, [model.root]);

  useEffect(() => {
    const end = () => {
      drag.current.active = false;
    };
    window.addEventListener("mouseup", end);
    window.addEventListener("blur", end);
    return () => {
      window.removeEventListener("mouseup", end);
      window.removeEventListener("blur", end);
    };
  }, []);

  const editingCell = (row: string, column: number) => state.overlays.editor?.row === row && state.overlays.editor.column === column;

  const mouse = {
    cellMouseDown(event: MouseEvent, row: string, column: number) {
      if (event.button !== 0 || editingCell(row, column)) return;
      event.preventDefault();
      drag.current = { active: true, moved: false };
      model.selectCell({ row, column }, event.shiftKey);
    },
    cellMouseEnter(row: string, column: number) {
      if (!drag.current.active) return;
      drag.current.moved = true;
      model.selectCell({ row, column }, true);
    },
    cellClick(event: MouseEvent, row: string, column: number) {
      if (drag.current.moved) {
        drag.current.moved = false;
        return;
      }
      if (!editingCell(row, column)) model.selectCell({ row, column }, event.shiftKey);
    },
    cellDoubleClick(row: string, column: number) {
      editing.startEdit(row, column);
    },
    cellContextMenu(event: MouseEvent, row: string, column: number) {
      event.preventDefault();
      const inSelection = state.selection.selected.has(row) && model.selectedColumnList.includes(column);
      if (!inSelection) model.selectCell({ row, column }, false);
      else if (state.selection.mode !== "cells") state.setSelection((current) => ({ ...current, cell: { row, column } }));
      state.setOverlays((current) => ({ ...current, headerMenu: null, cellMenu: { x: event.clientX, y: event.clientY } }));
    },
    rowNumberClick(event: MouseEvent, row: string) {
      const next = selectRow(state.selection, row, { toggle: event.metaKey || event.ctrlKey, range: event.shiftKey }, model.filtered, model.pageRows, model.visible);
      state.setSelection(next);
      if (next.cell) model.focusCell(next.cell);
    },
    headerClick(event: MouseEvent, column: number) {
      paging.headerSort(column, event.shiftKey);
    },
    headerMenu(x: number, y: number, column: number) {
      state.setOverlays((current) => ({ ...current, cellMenu: null, headerMenu: { x, y, column } }));
    },
  };

  const clearSelection = () => state.setSelection(EMPTY_SELECTION);

  return {
    onKeyDown, mouse, cellMenuAction, headerMenuAction, columnAction, relatedAction, toggleInspector, closeInspector,
    inspectRow, openInspector, clearSelection, focusSearch,
  };
}

export type GridCommands = ReturnType<typeof useGridCommands>;
