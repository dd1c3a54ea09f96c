// The grid's table: the header, the rows and columns near the viewport with gaps for the rest, and the in-cell editor.
import { useVirtualizer, type Range } from "@tanstack/react-virtual";
import { ArrowDown, ArrowUp, Lock } from "lucide-react";
import { useEffect, useMemo, type MouseEvent, type ReactNode } from "react";
import { ColumnIcon, PrimaryKeyIcon } from "../../icons/icons";
import { cellText, draftCell, type DisplayRow } from "../drafts";
import { COLUMN_OVERSCAN, ROW_NUMBER_WIDTH, rowOverscan, segments, withKeptIndex, type Segment } from "../gridLayout";
import type { GridModel } from "./gridModel";
import { estimatedBandRect, observeBandOffset, observeBandRect, type ViewportStore } from "./gridViewport";
import type { CellEditor } from "./gridTypes";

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

function range(kept: number | null) {
  return (r: Range) => withKeptIndex(r.startIndex - r.overscan, r.endIndex + r.overscan, r.count, kept);
}

export function GridTable({ model, store, widths, handlers }: {
  model: GridModel;
  store: ViewportStore;
  widths: number[];
  handlers: TableHandlers;
}) {
  const { statement, state, pageRows, visible, rowHeight, columnOffsets: o, editable } = model;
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
    observeElementRect: observeBandRect(store, "columns"),
    initialRect: estimatedBandRect("columns"),
  });
  useEffect(() => rows.measure(), [rows, rowHeight]);
  useEffect(() => columns.measure(), [columns, widths]);

  const rowOffsets = useMemo(() => Array.from({ length: pageRows.length + 1 }, (_, i) => i * rowHeight), [pageRows.length, rowHeight]);
  const rowSegments = segments(rows.getVirtualItems().map((item) => item.index), rowOffsets);
  const columnSegments = segments(columns.getVirtualItems().map((item) => item.index), o);
  const tableWidth = ROW_NUMBER_WIDTH + o[o.length - 1];

  const selectedColumns = new Set(model.selectedColumnList);
  const headerCell = (segment: Segment) => {
    if (segment.kind === "gap") return <th key={`gap-${segment.from}`} className="grid-gap-cell" aria-hidden />;
    const column = visible[segment.index];
    const name = statement.columns[column].name;
    const mapped = editable?.columns[column];
    const sortAt = model.activeSort.findIndex((key) => key.column === column);
    const key = sortAt >= 0 ? model.activeSort[sortAt] : null;
    return (
      <th key={column} role="columnheader" aria-colindex={segment.index + 2} className={selectedColumns.has(column) && selection.mode === "column" ? "column-selected" : undefined}>
        <button
          type="button"
          className="grid-header-button"
          aria-label={`Sort by ${name}`}
          title={
            model.serverPage
              ? "Sort all rows on the database server. Shift-click adds a sort column."
              : "Sort loaded rows only. Shift-click adds a sort column. Right-click for column actions."
          }
          disabled={model.serverPage !== null && model.serverBlocked}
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
          {key && (key.direction === "ascending" ? <ArrowUp size={12} aria-hidden /> : <ArrowDown size={12} aria-hidden />)}
          {key && model.activeSort.length > 1 && <span className="grid-sort-position">{sortAt + 1}</span>}
          {mapped?.generated && <Lock size={12} aria-label="Read-only column" role="img" />}
        </button>
      </th>
    );
  };

  const offset = model.serverPage?.offset ?? 0;
  const rowNumber = (row: DisplayRow) => (row.sourceIndex === null ? 0 : offset + row.sourceIndex + 1);
  const firstRendered = rowSegments.find((segment) => segment.kind === "item");
  const firstCellColumn = columnSegments.find((segment) => segment.kind === "item");

  const bodyRow = (row: DisplayRow, index: number) => {
    const rowSelected = selection.selected.has(row.id);
    const n = rowNumber(row);
    const classes = ["grid-row", rowSelected && selection.mode === "rows" ? "row-selected" : "", row.deleted ? "row-deleted" : "", row.inserted ? "row-added" : ""];
    return (
      <tr key={row.id} role="row" aria-rowindex={index + 2} className={classes.filter(Boolean).join(" ")}>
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
        {columnSegments.map((segment) => {
          if (segment.kind === "gap") return <td key={`gap-${segment.from}`} className="grid-gap-cell" aria-hidden />;
          const column = visible[segment.index];
          const value = draftCell(model.draft, row, column, statement.rows);
          const text = cellText(value);
          const active = selection.cell?.row === row.id && selection.cell.column === column;
          const selected = rowSelected && selectedColumns.has(column);
          const modified = row.inserted !== null || (row.sourceIndex !== null && model.draft.updated[row.sourceIndex]?.[column] !== undefined);
          const writable = !model.locked && !row.deleted && model.writableColumn(column);
          const editing = overlays.editor?.row === row.id && overlays.editor.column === column ? overlays.editor : null;
          const tabbable = active || (!selection.cell && firstRendered?.kind === "item" && firstRendered.index === index && firstCellColumn?.kind === "item" && firstCellColumn.index === segment.index);
          const classNames = [
            "grid-cell",
            value.kind !== "value" ? "cell-special" : "",
            value.kind === "default" ? "cell-default" : "",
            modified ? "cell-modified" : "",
            active ? "cell-active" : "",
            selected ? "cell-selected" : "",
            selection.mode === "column" && selection.columnSelection === column ? "cell-in-column" : "",
          ];
          const label = `${statement.columns[column].name}, row ${n}`;
          return (
            <td
              key={column}
              role="gridcell"
              data-row={row.id}
              data-column={column}
              aria-colindex={segment.index + 2}
              tabIndex={tabbable ? 0 : -1}
              title={text}
              aria-label={editable ? label : undefined}
              aria-readonly={editable && !writable ? true : undefined}
              aria-selected={selected}
              className={classNames.filter(Boolean).join(" ")}
              onMouseDown={(event) => handlers.cellMouseDown(event, row.id, column)}
              onMouseEnter={() => handlers.cellMouseEnter(row.id, column)}
              onClick={(event) => handlers.cellClick(event, row.id, column)}
              onDoubleClick={() => handlers.cellDoubleClick(row.id, column)}
              onContextMenu={(event) => handlers.cellContextMenu(event, row.id, column)}
            >
              {editing ? handlers.renderEditor(editing, label) : <span className="cell-text">{text}</span>}
            </td>
          );
        })}
      </tr>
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
        <col style={{ width: ROW_NUMBER_WIDTH }} />
        {columnSegments.map((segment) => (
          <col key={segment.kind === "item" ? `c${segment.index}` : `g${segment.from}`} style={{ width: segment.kind === "item" ? widths[segment.index] : segment.size }} />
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
      <tbody>
        {rowSegments.map((segment) =>
          segment.kind === "gap" ? (
            <tr key={`gap-${segment.from}`} className="grid-gap-row" aria-hidden style={{ height: segment.size }}>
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
