// The grid's table: the header, the rows and columns near the viewport with gaps for the rest, and the in-cell editor.
import { useVirtualizer, type Range } from "@tanstack/react-virtual";
import { ArrowDown, ArrowUp, Lock } from "lucide-react";
import { memo, useEffect, useMemo, useRef, type MouseEvent, type MutableRefObject, type ReactNode } from "react";
import { ColumnIcon, PrimaryKeyIcon } from "../../icons/icons";
import { cellText, draftCell, type DisplayRow, type GridDraft } from "../../records/drafts";
import { COLUMN_OVERSCAN, rowOverscan, segments, withKeptIndex, type Segment } from "../gridLayout";
import type { GridModel } from "./gridModel";
import { estimatedBandRect, observeBandOffset, observeBandRect, type ViewportStore } from "./gridViewport";
import type { GridValue, ResultEditInfo, ResultEditColumn, StatementResult } from "../../records/queryResult";
import type { CellEditor } from "./gridTypes";
import type { SelectionMode } from "./gridSelection";

export interface TableHandlers {
  cellMouseDown(event: MouseEvent, row: string, column: number): void;
  cellMouseEnter(row: string, column: number): void;
  cellClick(event: MouseEvent, row: string, column: number): void;
  cellDoubleClick(row: string, column: number): void;
  cellContextMenu(event: MouseEvent, row: string, column: number): void;
  rowNumberClick(event: MouseEvent, row: string): void;
  headerClick(event: MouseEvent, column: number): void;
  headerMenu(x: number, y: number, column: number): void;
  renderEditor(editor: CellEditor, label: string): ReactNode;
}

/**
 * The element slot of each rendered item (the rows, or the columns of every row): an item keeps its slot while it
 * stays rendered, and an item that enters takes a slot left by one that went, so that a long scroll step updates
 * those elements instead of building new ones. React keeps an element in place only while the slots before it
 * stood before it, and moves the others (each a removal and an insertion, its boxes built again, the focus at
 * risk); so before a staying item an entering one takes only a slot that stood before that item, else a new one.
 */
function assignSlots<K>(previous: MutableRefObject<Map<K, number>>, ids: K[]): Map<K, number> {
  const old = previous.current;
  const place = new Map<K, number>();
  const free: { slot: number; at: number }[] = [];
  const wanted = new Set(ids);
  let fresh = 0;
  for (const [id, slot] of old) {
    if (wanted.has(id)) place.set(id, place.size + free.length);
    else free.push({ slot, at: place.size + free.length });
    fresh = Math.max(fresh, slot + 1);
  }
  // The old position of the first staying item after each new position.
  const nextStaying: number[] = new Array<number>(ids.length);
  let after = Infinity;
  for (let i = ids.length - 1; i >= 0; i -= 1) {
    nextStaying[i] = after;
    after = place.get(ids[i]) ?? after;
  }
  const next = new Map<K, number>();
  let taken = 0;
  ids.forEach((id, i) => {
    const kept = old.get(id);
    if (kept !== undefined) next.set(id, kept);
    else if (taken < free.length && free[taken].at < nextStaying[i]) next.set(id, free[taken++].slot);
    else next.set(id, fresh++);
  });
  previous.current = next;
  return next;
}

/**
 * A gap's React key: the leading and trailing gaps keep theirs as the window shifts (they are resized, not
 * replaced); a gap beside a kept item is keyed by where it starts, so that it never takes the key of a gap at
 * another place (React would then move the elements after it).
 */
function gapKey(segment: Segment & { kind: "gap" }, n: number): string {
  return segment.from === 0 ? "gap-start" : segment.to === n ? "gap-end" : `gap-${segment.from}`;
}

function range(kept: number | null) {
  return (r: Range) => withKeptIndex(r.startIndex - r.overscan, r.endIndex + r.overscan, r.count, kept);
}

type CellHandlers = Omit<TableHandlers, "renderEditor">;

/** What every body row reads and what changes rarely: a new object re-renders every row. */
interface RowView {
  statement: StatementResult;
  visible: number[];
  draft: GridDraft;
  editable: ResultEditInfo | null;
  locked: boolean;
  writableColumn(column: number): boolean;
  mode: SelectionMode;
  columnSelection: number | null;
  handlers: CellHandlers;
}

interface BodyRowProps {
  view: RowView;
  columns: Segment[];
  /** The React key of each segment of `columns`: a cell's column slot, or the gap's key. */
  keys: string[];
  row: DisplayRow;
  index: number;
  n: number;
  rowSelected: boolean;
  /** The selected columns, only on a selected row (null elsewhere, so other rows keep their props). */
  selectedColumns: ReadonlySet<number> | null;
  activeColumn: number | null;
  tabbableColumn: number | null;
  editorColumn: number | null;
  editor: ReactNode;
}

interface CellProps {
  row: string;
  column: number;
  /** The column's place among the visible columns (aria-colindex less 2). */
  place: number;
  text: string;
  kind: GridValue["kind"];
  modified: boolean;
  active: boolean;
  selected: boolean;
  inColumn: boolean;
  tabbable: boolean;
  label: string | undefined;
  readOnly: true | undefined;
  editing: boolean;
  editor: ReactNode;
}

// Plain values only, so that a cell that stays in the window through a render skips it. Its mouse events are
// handled once for the whole body (see bodyEvents), which spares a set of handlers per cell and render.
const GridCell = memo(function GridCell({ row, column, place, text, kind, modified, active, selected, inColumn, tabbable, label, readOnly, editing, editor }: CellProps) {
  let className = "grid-cell";
  if (kind !== "value") className += kind === "default" ? " cell-special cell-default" : " cell-special";
  if (modified) className += " cell-modified";
  if (active) className += " cell-active";
  if (selected) className += " cell-selected";
  if (inColumn) className += " cell-in-column";
  return (
    <td
      role="gridcell"
      data-row={row}
      data-column={column}
      aria-colindex={place + 2}
      tabIndex={tabbable ? 0 : -1}
      title={text}
      aria-label={label}
      aria-readonly={readOnly}
      aria-selected={selected}
      className={className}
    >
      {editing ? editor : text}
    </td>
  );
});

// A row renders again only when its own props change, so a scroll step renders the rows that enter the window.
const BodyRow = memo(function BodyRow({ view, columns, keys, row, index, n, rowSelected, selectedColumns, activeColumn, tabbableColumn, editorColumn, editor }: BodyRowProps) {
  const { statement, visible, draft, editable, handlers } = view;
  const classes = ["grid-row", rowSelected && view.mode === "rows" ? "row-selected" : "", row.deleted ? "row-deleted" : "", row.inserted ? "row-added" : ""];
  const updated = row.sourceIndex !== null ? draft.updated[row.sourceIndex] : undefined;
  const rowWritable = !view.locked && !row.deleted;
  return (
    <tr role="row" aria-rowindex={index + 2} className={classes.filter(Boolean).join(" ")}>
      <td className="row-number" role="rowheader">
        <button
          type="button"
          tabIndex={-1}
          aria-label={row.inserted ? `Select row new ${row.id.slice(4)}` : `Select row ${n}`}
          onClick={(event) => handlers.rowNumberClick(event, row.id)}
        >
          {row.inserted ? "+" : n}
        </button>
      </td>
      {columns.map((segment, i) => {
        if (segment.kind === "gap") return <td key={keys[i]} className="grid-gap-cell" aria-hidden />;
        const column = visible[segment.index];
        const value = draftCell(draft, row, column, statement.rows);
        return (
          <GridCell
            key={keys[i]}
            row={row.id}
            column={column}
            place={segment.index}
            text={cellText(value)}
            kind={value.kind}
            modified={row.inserted !== null || updated?.[column] !== undefined}
            active={activeColumn === column}
            selected={selectedColumns !== null && selectedColumns.has(column)}
            inColumn={view.columnSelection === column}
            tabbable={tabbableColumn === column}
            label={editable ? `${statement.columns[column].name}, row ${n}` : undefined}
            readOnly={editable && !(rowWritable && view.writableColumn(column)) ? true : undefined}
            editing={editorColumn === column}
            editor={editorColumn === column ? editor : null}
          />
        );
      })}
    </tr>
  );
});

/** The cell an event happened in (its element), or null outside the cells (row numbers, gaps). */
function eventCell(target: EventTarget | null): HTMLElement | null {
  const cell = target instanceof Element ? target.closest<HTMLElement>("td[data-column]") : null;
  return cell && cell.dataset.row !== undefined ? cell : null;
}

/** The body's mouse handlers: each finds its cell from the event's target and calls the cell handler. */
function bodyEvents(handlers: CellHandlers) {
  const at = <E extends { target: EventTarget | null }>(call: (event: E, row: string, column: number) => void) => (event: E) => {
    const cell = eventCell(event.target);
    if (cell) call(event, cell.dataset.row!, Number(cell.dataset.column));
  };
  return {
    onMouseDown: at((event: MouseEvent, row, column) => handlers.cellMouseDown(event, row, column)),
    // Entering a cell: the pointer came from outside it (another cell, or no cell at all).
    onMouseOver: at((event: MouseEvent, row, column) => {
      if (eventCell(event.relatedTarget) !== eventCell(event.target)) handlers.cellMouseEnter(row, column);
    }),
    onClick: at((event: MouseEvent, row, column) => handlers.cellClick(event, row, column)),
    onDoubleClick: at((_event: MouseEvent, row, column) => handlers.cellDoubleClick(row, column)),
    onContextMenu: at((event: MouseEvent, row, column) => handlers.cellContextMenu(event, row, column)),
  };
}

interface HeaderCellProps {
  column: number;
  index: number;
  name: string;
  mapped: ResultEditColumn | undefined;
  direction: "ascending" | "descending" | null;
  /** The sort key's position when more than one column sorts. */
  position: number | null;
  selected: boolean;
  serverSort: boolean;
  disabled: boolean;
  handlers: CellHandlers;
}

const HeaderCell = memo(function HeaderCell({ column, index, name, mapped, direction, position, selected, serverSort, disabled, handlers }: HeaderCellProps) {
  return (
    <th role="columnheader" aria-colindex={index + 2} className={selected ? "column-selected" : undefined}>
      <button
        type="button"
        className="grid-header-button"
        aria-label={`Sort by ${name}`}
        title={
          serverSort
            ? "Sort all rows on the database server. Shift-click adds a sort column."
            : "Sort loaded rows only. Shift-click adds a sort column. Right-click for column actions."
        }
        disabled={disabled}
        onClick={(event) => handlers.headerClick(event, column)}
        onContextMenu={(event) => {
          event.preventDefault();
          event.currentTarget.focus({ preventScroll: true });
          handlers.headerMenu(event.clientX, event.clientY, column);
        }}
        onKeyDown={(event) => {
          if (event.key === "ContextMenu" || (event.shiftKey && event.key === "F10")) {
            event.preventDefault();
            event.stopPropagation();
            const rect = event.currentTarget.getBoundingClientRect();
            handlers.headerMenu(rect.left, rect.bottom, column);
          }
        }}
      >
        {mapped?.primaryKey ? <PrimaryKeyIcon size={13} /> : <ColumnIcon size={13} />}
        <span className="grid-header-name">{name}</span>
        {direction && (direction === "ascending" ? <ArrowUp size={12} aria-hidden /> : <ArrowDown size={12} aria-hidden />)}
        {position !== null && <span className="grid-sort-position">{position}</span>}
        {mapped?.generated && <Lock size={12} aria-label="Read-only column" role="img" />}
      </button>
    </th>
  );
});

export function GridTable({ model, store, widths, handlers }: {
  model: GridModel;
  store: ViewportStore;
  widths: number[];
  handlers: TableHandlers;
}) {
  const { statement, state, pageRows, visible, rowHeight, numberWidth, columnOffsets: o, editable } = model;
  const { selection, overlays } = state;
  const activeRowIndex = selection.cell ? pageRows.findIndex((row) => row.id === selection.cell!.row) : -1;
  const activeColumnIndex = selection.cell ? visible.indexOf(selection.cell.column) : -1;

  const rows = useVirtualizer({
    count: pageRows.length,
    getScrollElement: () => model.viewport.current,
    estimateSize: () => rowHeight,
    overscan: rowOverscan(pageRows.length),
    rangeExtractor: range(activeRowIndex >= 0 ? activeRowIndex : null),
    observeElementOffset: observeBandOffset(store, "rows"),
    observeElementRect: observeBandRect(store, "rows"),
    initialRect: estimatedBandRect("rows"),
  });
  const columns = useVirtualizer({
    horizontal: true,
    count: visible.length,
    getScrollElement: () => model.viewport.current,
    estimateSize: (i) => widths[i] ?? 0,
    overscan: COLUMN_OVERSCAN,
    rangeExtractor: range(activeColumnIndex >= 0 ? activeColumnIndex : null),
    observeElementOffset: observeBandOffset(store, "columns"),
    observeElementRect: observeBandRect(store, "columns", numberWidth),
    initialRect: estimatedBandRect("columns", numberWidth),
  });
  useEffect(() => rows.measure(), [rows, rowHeight]);
  useEffect(() => columns.measure(), [columns, widths]);

  // Handlers are read when an event comes, so the rows keep one set of them across renders.
  const slotsRef = useRef(new Map<string, number>());
  const latest = useRef(handlers);
  latest.current = handlers;
  const stable = useMemo<CellHandlers>(
    () => ({
      cellMouseDown: (event, row, column) => latest.current.cellMouseDown(event, row, column),
      cellMouseEnter: (row, column) => latest.current.cellMouseEnter(row, column),
      cellClick: (event, row, column) => latest.current.cellClick(event, row, column),
      cellDoubleClick: (row, column) => latest.current.cellDoubleClick(row, column),
      cellContextMenu: (event, row, column) => latest.current.cellContextMenu(event, row, column),
      rowNumberClick: (event, row) => latest.current.rowNumberClick(event, row),
      headerClick: (event, column) => latest.current.headerClick(event, column),
      headerMenu: (x, y, column) => latest.current.headerMenu(x, y, column),
    }),
    [],
  );
  const events = useMemo(() => bodyEvents(stable), [stable]);

  const rowOffsets = useMemo(() => Array.from({ length: pageRows.length + 1 }, (_, i) => i * rowHeight), [pageRows.length, rowHeight]);
  const rowSegments = segments(rows.getVirtualItems().map((item) => item.index), rowOffsets);
  // The same column window keeps the same segments, so rows that stay in the window need no render.
  const columnWindow = columns.getVirtualItems().map((item) => item.index).join(",");
  const columnSegments = useMemo(() => segments(columnWindow === "" ? [] : columnWindow.split(",").map(Number), o), [columnWindow, o]);
  // Cells keep their elements by column slot as rows do by row slot.
  const columnSlotsRef = useRef(new Map<number, number>());
  const columnKeys = useMemo(() => {
    const slots = assignSlots(
      columnSlotsRef,
      columnSegments.flatMap((segment) => (segment.kind === "item" ? [visible[segment.index]] : [])),
    );
    return columnSegments.map((segment) => (segment.kind === "item" ? `c${slots.get(visible[segment.index])}` : gapKey(segment, visible.length)));
  }, [columnSegments, visible]);
  const tableWidth = numberWidth + o[o.length - 1];

  const selectedColumns = useMemo(() => new Set(model.selectedColumnList), [model.selectedColumnList]);
  const { locked, writableColumn } = model;
  const columnSelection = selection.mode === "column" ? selection.columnSelection : null;
  // writableColumn reads only the edit mapping.
  const view = useMemo<RowView>(
    () => ({ statement, visible, draft: model.draft, editable, locked, writableColumn, mode: selection.mode, columnSelection, handlers: stable }),
    [statement, visible, model.draft, editable, locked, selection.mode, columnSelection, stable], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const serverSort = model.serverPage !== null;
  const sortDisabled = model.serverPage !== null && model.serverBlocked;
  const headerCell = (segment: Segment) => {
    if (segment.kind === "gap") return <th key={gapKey(segment, visible.length)} className="grid-gap-cell" aria-hidden />;
    const column = visible[segment.index];
    const sortAt = model.activeSort.findIndex((key) => key.column === column);
    return (
      <HeaderCell
        key={column}
        column={column}
        index={segment.index}
        name={statement.columns[column].name}
        mapped={editable?.columns[column]}
        direction={sortAt >= 0 ? model.activeSort[sortAt].direction : null}
        position={sortAt >= 0 && model.activeSort.length > 1 ? sortAt + 1 : null}
        selected={selectedColumns.has(column) && selection.mode === "column"}
        serverSort={serverSort}
        disabled={sortDisabled}
        handlers={stable}
      />
    );
  };

  const offset = model.serverPage?.offset ?? 0;
  const rowNumber = (row: DisplayRow) => (row.sourceIndex === null ? 0 : offset + row.sourceIndex + 1);
  const firstRendered = rowSegments.find((segment) => segment.kind === "item");
  const slots = assignSlots(
    slotsRef,
    rowSegments.flatMap((segment) => (segment.kind === "item" ? [pageRows[segment.index].id] : [])),
  );
  const firstCellColumn = columnSegments.find((segment) => segment.kind === "item");

  const bodyRow = (row: DisplayRow, index: number) => {
    const rowSelected = selection.selected.has(row.id);
    const n = rowNumber(row);
    const activeColumn = selection.cell?.row === row.id ? selection.cell.column : null;
    const tabbableColumn =
      activeColumn !== null
        ? activeColumn
        : !selection.cell && firstRendered?.kind === "item" && firstRendered.index === index && firstCellColumn?.kind === "item"
          ? visible[firstCellColumn.index]
          : null;
    const editing = overlays.editor?.row === row.id ? overlays.editor : null;
    return (
      <BodyRow
        key={`slot-${slots.get(row.id)}`}
        view={view}
        columns={columnSegments}
        keys={columnKeys}
        row={row}
        index={index}
        n={n}
        rowSelected={rowSelected}
        selectedColumns={rowSelected ? selectedColumns : null}
        activeColumn={activeColumn}
        tabbableColumn={tabbableColumn}
        editorColumn={editing ? editing.column : null}
        editor={editing ? handlers.renderEditor(editing, `${statement.columns[editing.column].name}, row ${n}`) : null}
      />
    );
  };

  return (
    <table
      className="grid-table"
      role="grid"
      aria-label="Query result"
      aria-readonly={editable ? undefined : true}
      aria-multiselectable="true"
      aria-rowcount={pageRows.length + 1}
      aria-colcount={visible.length + 1}
      style={{ width: tableWidth, minHeight: (pageRows.length + 1) * rowHeight }}
    >
      <colgroup>
        <col style={{ width: numberWidth }} />
        {columnSegments.map((segment) => (
          <col key={segment.kind === "item" ? `c${segment.index}` : gapKey(segment, visible.length)} style={{ width: segment.kind === "item" ? widths[segment.index] : segment.size }} />
        ))}
      </colgroup>
      <thead>
        <tr role="row" aria-rowindex={1}>
          <th className="row-number-header" role="columnheader" aria-colindex={1}>
            #
          </th>
          {columnSegments.map(headerCell)}
        </tr>
      </thead>
      <tbody {...events}>
        {rowSegments.map((segment) =>
          segment.kind === "gap" ? (
            <tr key={gapKey(segment, pageRows.length)} className="grid-gap-row" aria-hidden style={{ height: segment.size }}>
              <td colSpan={columnSegments.length + 1} />
            </tr>
          ) : (
            bodyRow(pageRows[segment.index], segment.index)
          ),
        )}
      </tbody>
    </table>
  );
}
