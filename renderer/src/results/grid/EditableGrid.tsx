// The result grid: one statement result in a virtualised table with local drafts, server or local paging, the record
// inspector, clipboard, import and export. Every database operation goes through the host's callbacks.
import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent } from "react";
import { ContextMenu } from "../../ui/menus/ContextMenu";
import { draftCell, displayRows, emptyDraft, otherPendingChanges, pendingChangeCount, type DisplayRow } from "../../records/drafts";
import { naturalWidths, offsets, rowHeightOf, rowNumberWidth, scrollForCell, visibleWidths } from "../gridLayout";
import { filterRows, pageWindow, sortRows, type LocalSortKey } from "../localRows";
import type { GridValue, StatementResult } from "../../records/queryResult";
import { relationshipLinks, type RelationshipLink } from "../relatedRows";
import { cellMenuEntries, columnToggleEntries, headerMenuEntries, relatedEntries, relatedOverride } from "./gridMenus";
import { GridCellDialog, GridExportDialog, GridFilterDialog, GridImportDialog, RecordInspector, ValueViewer } from "./gridDialogs";
import type { GridModel } from "./gridModel";
import { CustomPageSize, GridCellBar, GridPageBar } from "./GridPageBar";
import { rectangle, selectCells, selectedColumns, type CellRef } from "./gridSelection";
import { GridTable } from "./GridTable";
import { GridNotices, GridToolbar } from "./GridToolbar";
import type { CellEditor, EditableGridProps } from "./gridTypes";
import { createViewportStore } from "./gridViewport";
import { useDraftHistory } from "./useDraftHistory";
import { useGridCommands } from "./useGridCommands";
import { useGridEditing } from "./useGridEditing";
import { useGridPaging } from "./useGridPaging";
import { useGridState } from "./useGridState";
import { useGridTransfer } from "./useGridTransfer";
import "./grid.css";

const NO_DRAFT = emptyDraft();

export default function EditableGrid(props: EditableGridProps) {
  const { statement, sessionId, sessions, drafts, transaction, disabled } = props;
  const state = useGridState(statement, sessionId, sessions, props.defaultPageSize);
  const root = useRef<HTMLDivElement | null>(null);
  const viewport = useRef<HTMLDivElement | null>(null);
  const statementRef = useRef<StatementResult>(statement);
  statementRef.current = statement;
  const rowHeight = rowHeightOf(props.rowHeight);
  const [store] = useState(() => createViewportStore(rowHeight));
  const [viewportWidth, setViewportWidth] = useState(0);
  useEffect(() => store.subscribe((next) => setViewportWidth(next.width)), [store]);
  useEffect(() => store.setRowHeight(rowHeight), [store, rowHeight]);

  const editable = statement.edit && !statement.edit.readOnly ? statement.edit : null;
  const token = editable?.token ?? null;
  const history = useDraftHistory(sessions, drafts, token, props.onDraftChange);
  const draft = editable ? history.draft : NO_DRAFT;
  const pending = pendingChangeCount(draft);
  const elsewhere = otherPendingChanges(drafts, token);
  const txState = transaction?.state ?? "idle";
  const gridPending = transaction?.gridPending ?? false;
  const transactionActive = pending + elsewhere > 0 || txState !== "idle" || gridPending;
  const locked = disabled || state.busy || txState === "failed";
  const serverPage = props.onPageRequest ? (statement.page ?? null) : null;
  const serverBlocked = locked || pending > 0 || props.hasPendingDrafts || txState !== "idle" || gridPending;

  const hidden = state.hiddenColumns;
  const visible = useMemo(() => statement.columns.map((_, i) => i).filter((i) => !hidden.has(i)), [statement.columns, hidden]);
  const allRows = useMemo(() => displayRows(statement.rows, draft), [statement.rows, draft]);
  const filtered = useMemo(() => filterRows(allRows, statement, draft, state.search), [allRows, statement, draft, state.search]);
  const ordered = useMemo(() => (serverPage ? filtered : sortRows(filtered, statement, state.sort)), [filtered, serverPage, statement, state.sort]);
  const window = useMemo(() => pageWindow(ordered, serverPage, state.pageSize, state.resultPage), [ordered, serverPage, state.pageSize, state.resultPage]);
  const pageRows = window.rows;
  const activeSort: LocalSortKey[] = useMemo(
    () => (serverPage ? serverPage.sort.map((key) => ({ column: key.column, direction: key.direction === "asc" ? "ascending" : "descending" })) : state.sort),
    [serverPage, state.sort],
  );
  const natural = useMemo(() => naturalWidths(statement), [statement]);
  // One width for the whole result, so that paging does not shift the columns.
  const numberWidth = rowNumberWidth((serverPage?.offset ?? 0) + statement.rows.length);
  const widths = useMemo(() => visibleWidths(natural, visible, viewportWidth, numberWidth), [natural, visible, viewportWidth, numberWidth]);
  const columnOffsets = useMemo(() => offsets(widths), [widths]);

  const { selection } = state;
  const rect = useMemo(() => rectangle(selection, pageRows, visible), [selection, pageRows, visible]);
  const selectedColumnList = useMemo(() => selectedColumns(selection, visible, rect), [selection, visible, rect]);
  const selectedRows = useMemo(() => pageRows.filter((row) => selection.selected.has(row.id)), [pageRows, selection.selected]);
  const rowIndex = useMemo(() => new Map(allRows.map((row) => [row.id, row])), [allRows]);
  const rowById = useCallback((id: string): DisplayRow | null => rowIndex.get(id) ?? null, [rowIndex]);
  const activeRow = selection.cell ? rowById(selection.cell.row) : null;
  const writableColumn = (column: number) => {
    const mapped = editable?.columns[column];
    return mapped !== undefined && !mapped.generated;
  };
  const selectedWritable = !locked && editable !== null && selectedRows.some((row) => !row.deleted) && selectedColumnList.some(writableColumn);
  const selectedNullable = selectedWritable && selectedColumnList.some((column) => writableColumn(column) && editable!.columns[column].nullable);
  const selectedPending = selectedRows.some(
    (row) => row.inserted !== null || row.deleted || (row.sourceIndex !== null && selectedColumnList.some((column) => draft.updated[row.sourceIndex!]?.[column] !== undefined)),
  );
  const selectedCount = allRows.filter((row) => selection.selected.has(row.id) && !row.deleted).length;

  const pendingFocus = useRef(0);
  const ownFocus = useRef(false);
  const scrollIntoView = (cell: CellRef) => {
    const element = viewport.current;
    const row = pageRows.findIndex((entry) => entry.id === cell.row);
    const column = visible.indexOf(cell.column);
    if (!element || row < 0 || column < 0) return;
    const next = scrollForCell(
      { rowTop: row * rowHeight, columnStart: columnOffsets[column], columnEnd: columnOffsets[column + 1] },
      { top: element.scrollTop, left: element.scrollLeft, width: element.clientWidth, height: element.clientHeight },
      rowHeight,
      numberWidth,
    );
    if (next.top !== element.scrollTop) element.scrollTop = next.top;
    if (next.left !== element.scrollLeft) element.scrollLeft = next.left;
  };
  const focusCell = (cell: CellRef) => {
    cancelAnimationFrame(pendingFocus.current);
    scrollIntoView(cell);
    const attempt = () => {
      const element = root.current?.querySelector<HTMLElement>(`td[data-row="${cell.row}"][data-column="${cell.column}"]`);
      if (!element) return false;
      ownFocus.current = true;
      element.focus({ preventScroll: true });
      ownFocus.current = false;
      return true;
    };
    if (!attempt()) pendingFocus.current = requestAnimationFrame(() => void attempt());
  };
  const selectCell = (cell: CellRef, extend = false, focus = true) => {
    state.setSelection((current) => selectCells(current, cell, extend, pageRows, visible));
    if (focus) focusCell(cell);
  };

  const model: GridModel = {
    props, statement, statementRef, root, viewport, state, editable, token, draft, latestDraft: history.latest,
    changeDraft: history.changeDraft, undoRedo: history.undoRedo, clearHistory: history.clearHistory, pending, elsewhere,
    transactionActive, locked, serverPage, serverBlocked, activeSort, visible, allRows, filtered, window, pageRows, rowHeight, numberWidth,
    columnOffsets, rect, selectedColumnList, selectedRows, activeRow, activeColumn: selection.cell ? editable?.columns[selection.cell.column] ?? null : null,
    selectedCount, selectedWritable, selectedNullable, selectedPending,
    draftValue: (row, column) => draftCell(history.latest.current, row, column, statement.rows),
    writableColumn, selectCell, focusCell, rowById,
  };

  const editing = useGridEditing(model);
  const paging = useGridPaging(model);
  const transfer = useGridTransfer(model);

  const links = useMemo(
    () => (activeRow ? relationshipLinks(statement, activeRow, draft, props.schema, sessionId) : []),
    [activeRow, statement, draft, props.schema, sessionId],
  );
  const override = relatedOverride(editable !== null, locked, txState !== "idle" || gridPending);
  const related = relatedEntries(links, override, activeRow !== null);
  const navigateRelated = async (link: RelationshipLink) => {
    if (override || !link.request) return;
    const shown = statement;
    state.setOverlays((current) => ({ ...current, editor: null }));
    state.setError("");
    state.setBusy(true);
    try {
      await props.onNavigateRelated(link.request);
    } catch (error) {
      if (root.current?.isConnected && statementRef.current === shown) state.setError(error instanceof Error ? error.message : String(error));
    } finally {
      if (root.current?.isConnected && statementRef.current === shown) state.setBusy(false);
    }
  };
  const commands = useGridCommands(model, editing, paging, transfer, { links, navigate: (link) => void navigateRelated(link) });

  // A cell that left the page takes the selection and the editor with it.
  useEffect(() => {
    const cell = selection.cell;
    if (cell && !pageRows.some((row) => row.id === cell.row)) {
      commands.clearSelection();
      state.setOverlays((current) => ({ ...current, editor: null }));
    }
  }, [pageRows, selection.cell]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => () => cancelAnimationFrame(pendingFocus.current), [statement]);

  // Scroll position: restored on the first layout, back to the top whenever the loaded rows change.
  const viewportKey = JSON.stringify([serverPage?.token ?? null, serverPage ? serverPage.offset : window.page * window.size, window.size, activeSort, serverPage?.filters ?? []]);
  const firstLayout = useRef(true);
  useLayoutEffect(() => {
    const element = viewport.current;
    if (!element) return;
    if (firstLayout.current) {
      firstLayout.current = false;
      const remembered = state.remembered.current;
      element.scrollTop = remembered.viewportKey === viewportKey ? remembered.scrollTop : 0;
      element.scrollLeft = remembered.scrollLeft;
    } else element.scrollTop = 0;
    state.scroll.current.viewportKey = viewportKey;
  }, [viewportKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const attachViewport = useCallback(
    (element: HTMLDivElement | null) => {
      viewport.current = element;
      store.attach(element);
    },
    [store],
  );

  const closeMenus = () => state.setOverlays((current) => ({ ...current, cellMenu: null, headerMenu: null }));
  const cell = selection.cell;
  const editColumn = cell ? editable?.columns[cell.column] : undefined;
  const cellEntries = cellMenuEntries({
    editLabel: editable && cell && writableColumn(cell.column) && activeRow && !activeRow.deleted && !locked ? "Edit" : "View",
    editEnabled: !disabled && !state.busy && activeRow !== null,
    expandedEdit: selectedWritable && cell !== null,
    rowActive: activeRow !== null,
    revert: !disabled && !state.busy && selectedPending,
    writable: selectedWritable,
    nullable: selectedNullable,
    copyAsCsv: state.copyFormat === "csv" && (selectedRows.length > 1 || selectedColumnList.length > 1),
    extractor: state.copyFormat,
    paste: !locked && activeRow !== null && !activeRow.deleted && cell !== null && writableColumn(cell.column),
    editable: !locked && editable !== null,
    deleteRows: !locked && editable !== null && selectedCount > 0,
    related,
  });
  const headerColumn = state.overlays.headerMenu?.column ?? 0;
  const headerEntries = headerMenuEntries({
    canSelect: filtered.length > 0,
    filter: serverPage !== null && !serverBlocked,
    visibleCount: visible.length,
    anyHidden: hidden.size > 0,
    sortable: !(serverPage !== null && serverBlocked),
    sortActive: activeSort.length > 0,
    columns: columnToggleEntries(statement.columns.map((column) => column.name), hidden),
  });

  const inspectorReadOnly =
    disabled || state.busy
      ? "This result is busy or disconnected."
      : txState === "failed"
        ? "Roll back the failed transaction before editing."
        : activeRow?.deleted
          ? "This row is marked for deletion. Revert it to edit its values."
          : editable
            ? null
            : statement.readOnlyReason || "This result cannot be safely edited.";
  const activeIndex = activeRow ? pageRows.findIndex((row) => row.id === activeRow.id) : -1;
  const exportRows = (rows: DisplayRow[]) => transfer.resultForRows(rows.filter((row) => !row.deleted)).rows;
  const allUnavailable =
    locked || pending > 0 || props.hasPendingDrafts || txState !== "idle" || gridPending
      ? "Finish pending edits and transactions first."
      : statement.exportToken || serverPage?.token
        ? ""
        : statement.exportUnavailableReason || "This result cannot be safely re-executed for a complete export.";

  const renderEditor = (editor: CellEditor, label: string) => {
    const row = rowById(editor.row);
    const mapped = editable?.columns[editor.column];
    if (!row || !mapped) return null;
    const value = draftCell(draft, row, editor.column, statement.rows);
    const blur = (event: FocusEvent) => {
      const next = event.relatedTarget as Element | null;
      if (next?.closest('[role="menu"], [role="menubar"]')) return;
      editing.finishEditor(false, false);
    };
    const name = statement.columns[editor.column].name;
    if (mapped.enumValues && mapped.enumValues.length > 0) {
      const current = value.kind === "value" ? value.value : "";
      return (
        <select
          className="cell-editor"
          aria-label={`Edit ${name}`}
          autoFocus
          value={current}
          onChange={(event) => editing.setCell(editor.row, editor.column, { kind: "value", value: event.target.value }, false)}
          onBlur={blur}
        >
          {!mapped.enumValues.includes(current) && <option value="">{value.kind === "value" ? "Choose a value" : value.kind === "null" ? "NULL" : "DEFAULT"}</option>}
          {mapped.enumValues.map((option) => (
            <option key={option} value={option}>
              {option}
            </option>
          ))}
        </select>
      );
    }
    return (
      <input
        className="cell-editor"
        aria-label={`Edit ${name}`}
        title={label}
        autoFocus
        spellCheck={false}
        value={value.kind === "value" ? value.value : ""}
        placeholder={value.kind === "null" ? "NULL" : value.kind === "default" ? "DEFAULT" : undefined}
        onFocus={(event) => event.currentTarget.select()}
        onChange={(event) => editing.setCell(editor.row, editor.column, { kind: "value", value: event.target.value }, false)}
        onBlur={blur}
      />
    );
  };

  const { overlays } = state;
  const setNullOrDefault = (kind: "null" | "default") => editing.changeCell({ kind } as GridValue);
  const compactInspector = viewportWidth > 0 && viewportWidth <= 600;

  return (
    <div
      ref={root}
      className="editable-results"
      data-pending={pending > 0 || undefined}
      data-transaction={txState}
      style={{ ["--grid-row-height" as string]: `${rowHeight}px` }}
      onKeyDown={commands.onKeyDown}
    >
      <GridToolbar
        model={model}
        related={related}
        actions={{
          addRow: editing.addRow,
          deleteRows: editing.deleteRows,
          revertAll: editing.revertAll,
          revertSelectedRows: editing.revertSelectedRows,
          submit: () => void editing.action("submit"),
          commit: () => void editing.action("commit"),
          rollback: () => void editing.action("rollback"),
          toggleInspector: commands.toggleInspector,
          relatedAction: commands.relatedAction,
          openFilters: () => state.setOverlays((current) => ({ ...current, filterOpen: true })),
          importData: transfer.openFileChooser,
          exportData: () => state.setOverlays((current) => ({ ...current, exportOpen: true })),
          search: (text) => {
            commands.clearSelection();
            state.setSearch(text);
            state.setResultPage(0);
          },
          columnAction: commands.columnAction,
          clearFilters: paging.clearFilters,
        }}
      />
      <GridNotices model={model} actions={{ openFilters: () => state.setOverlays((current) => ({ ...current, filterOpen: true })), clearFilters: paging.clearFilters }} />
      <div className="grid-main">
        <div
          ref={attachViewport}
          className="grid-viewport"
          onScroll={(event) => {
            state.scroll.current.top = event.currentTarget.scrollTop;
            state.scroll.current.left = event.currentTarget.scrollLeft;
          }}
          onFocus={(event) => {
            const target = event.target as HTMLElement;
            if (ownFocus.current || target.tagName !== "TD") return;
            const row = target.dataset.row;
            const column = Number(target.dataset.column);
            if (row && !(selection.selected.has(row) && selectedColumnList.includes(column))) selectCell({ row, column }, false, false);
          }}
        >
          <GridTable model={model} store={store} widths={widths} handlers={{ ...commands.mouse, renderEditor }} />
          {pageRows.length === 0 && (
            <div className="grid-empty">
              <p>
                {state.search
                  ? "No rows match this filter."
                  : statement.truncated && statement.rowCount > 0
                    ? "No rows fit within the result display limit. Select fewer columns or smaller values."
                    : "The query returned no rows."}
              </p>
              {editable && (
                <button type="button" className="subtle-button" disabled={locked} onClick={editing.addRow}>
                  Add a row
                </button>
              )}
            </div>
          )}
        </div>
        {state.inspectorOpen && (
          <Suspense fallback={null}>
            <RecordInspector
              statement={statement}
              row={activeRow}
              draft={draft}
              rowNumber={activeRow?.sourceIndex == null ? 0 : (serverPage?.offset ?? 0) + activeRow.sourceIndex + 1}
              hasPrevious={activeIndex > 0}
              hasNext={activeIndex >= 0 && activeIndex < pageRows.length - 1}
              readOnly={inspectorReadOnly}
              links={links}
              override={override}
              partialCatalog={props.schema?.catalog?.complete === false}
              compact={compactInspector}
              onClose={commands.closeInspector}
              onMove={commands.inspectRow}
              onCopy={(text) => void transfer.copyText(text)}
              onEdit={(column, element) => editing.editInspectedCell(column, element, inspectorReadOnly !== null)}
              onOpenRelated={(link) => void navigateRelated(link)}
            />
          </Suspense>
        )}
      </div>
      <GridCellBar
        model={model}
        onSet={setNullOrDefault}
        onAccept={() => editing.finishEditor()}
        onCancel={() => editing.finishEditor(true)}
        editorIsList={!!editColumn?.enumValues?.length}
      />
      <GridPageBar model={model} paging={paging} />
      <input
        ref={transfer.fileInput}
        type="file"
        hidden
        aria-label="Import data file"
        accept=".csv,.tsv,.txt,text/csv,text/tab-separated-values"
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = "";
          if (file) void transfer.importFile(file);
        }}
      />
      {overlays.cellMenu && (
        <ContextMenu x={overlays.cellMenu.x} y={overlays.cellMenu.y} label="Result cell actions" entries={cellEntries} onAction={commands.cellMenuAction} onClose={closeMenus} />
      )}
      {overlays.headerMenu && (
        <ContextMenu
          x={overlays.headerMenu.x}
          y={overlays.headerMenu.y}
          label="Result column actions"
          entries={headerEntries}
          onAction={(id) => commands.headerMenuAction(id, headerColumn)}
          onClose={closeMenus}
        />
      )}
      {overlays.pageSizeForm && <CustomPageSize model={model} paging={paging} />}
      <Suspense fallback={null}>
        {overlays.dialog && editable?.columns[overlays.dialog.column] && (
          <GridCellDialog column={editable.columns[overlays.dialog.column]} initial={overlays.dialog.initial} onApply={editing.applyDialog} onClose={editing.closeDialog} />
        )}
        {overlays.viewer && (
          <ValueViewer
            title={overlays.viewer.title}
            text={overlays.viewer.text}
            onCopy={(text) => void transfer.copyText(text)}
            onClose={() => {
              state.setOverlays((current) => ({ ...current, viewer: null }));
              if (cell) focusCell(cell);
            }}
          />
        )}
        {overlays.filterOpen && serverPage && (
          <GridFilterDialog
            columns={statement.columns.map((column) => column.name)}
            filters={serverPage.filters}
            onApply={paging.applyFilters}
            onClose={() => state.setOverlays((current) => ({ ...current, filterOpen: false }))}
          />
        )}
        {overlays.importPreview && editable && (
          <GridImportDialog
            preview={overlays.importPreview}
            columns={editable.columns}
            onApply={(values, append) => transfer.applyImport(overlays.importPreview!, values, append)}
            onClose={() => state.setOverlays((current) => ({ ...current, importPreview: null }))}
          />
        )}
        {overlays.exportOpen && (
          <GridExportDialog
            selected={exportRows(allRows.filter((row) => selection.selected.has(row.id)))}
            loaded={exportRows(allRows)}
            columns={statement.columns.map((column) => column.name)}
            token={statement.exportToken ?? serverPage?.token ?? null}
            allUnavailable={allUnavailable}
            pending={pending > 0}
            progress={props.exportProgress}
            onExport={props.onExport}
            onCancel={props.onCancelExport}
            onBackground={props.onExportBackground}
            onClose={() => state.setOverlays((current) => ({ ...current, exportOpen: false }))}
          />
        )}
      </Suspense>
    </div>
  );
}
