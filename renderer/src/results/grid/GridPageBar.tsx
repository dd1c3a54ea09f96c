// The grid's page bar, the custom page size form and the bar of the active cell.
import { ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight, Hash, RefreshCw } from "lucide-react";
import { useState } from "react";
import { useModalFocus } from "../../ui/modalFocus";
import { localStatusText, pageRangeText } from "../localRows";
import type { GridModel } from "./gridModel";
import { LOCAL_PAGE_LIMIT, PAGE_SIZE_CHOICES, SERVER_PAGE_LIMIT } from "./gridTypes";
import type { GridPaging } from "./useGridPaging";
import { counted, localeDigits } from "../../text/plural";

export function GridPageBar({ model, paging }: { model: GridModel; paging: GridPaging }) {
  const { statement, state, serverPage, window } = model;
  const blocked = serverPage !== null && model.serverBlocked;
  const size = serverPage ? serverPage.limit : state.pageSize;
  const choices: Array<number | "all"> = [...PAGE_SIZE_CHOICES];
  if (typeof size === "number" && !choices.includes(size)) choices.push(size);
  const edit = model.editable;
  const searching = state.search !== "";
  return (
    <div className="grid-page-bar" role="toolbar" aria-label="Result pagination">
      <button type="button" className="icon-button" aria-label="First page" disabled={window.page === 0 || blocked} onClick={() => paging.goToPage(0)}>
        <ChevronsLeft size={14} aria-hidden />
      </button>
      <button type="button" className="icon-button" aria-label="Previous page" disabled={window.page === 0 || blocked} onClick={() => paging.goToPage(window.page - 1)}>
        <ChevronLeft size={14} aria-hidden />
      </button>
      <select
        aria-label={serverPage ? "Result page size" : "Loaded result page size"}
        title={serverPage ? "Fetch this many rows per page from PostgreSQL (maximum 5000)." : "Display loaded rows per page without fetching more rows."}
        value={String(size)}
        disabled={blocked}
        onChange={(event) => paging.changePageSize(event.target.value)}
      >
        {choices.map((choice) => (
          <option key={choice} value={String(choice)}>
            {choice}
          </option>
        ))}
        {!serverPage && <option value="all">All loaded</option>}
        <option value="custom">Custom…</option>
      </select>
      <button
        type="button"
        className="icon-button"
        aria-label="Count rows"
        title={serverPage ? "Recount all matching rows on PostgreSQL and refresh this page" : "Counting all database rows requires a supported server result"}
        disabled={!serverPage || model.serverBlocked}
        onClick={paging.reload}
      >
        <Hash size={14} aria-hidden />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label="Next page"
        disabled={(serverPage ? !serverPage.hasNext : window.page >= window.pageCount - 1) || blocked}
        onClick={() => paging.goToPage(window.page + 1)}
      >
        <ChevronRight size={14} aria-hidden />
      </button>
      <button type="button" className="icon-button" aria-label="Last page" disabled={window.page >= window.pageCount - 1 || blocked} onClick={() => paging.goToPage(window.pageCount - 1)}>
        <ChevronsRight size={14} aria-hidden />
      </button>
      <button
        type="button"
        className={state.busy ? "icon-button spinning" : "icon-button"}
        aria-label="Reload result"
        title={serverPage ? "Reload this result page from PostgreSQL" : "This result cannot be reloaded safely; execute its console again"}
        disabled={!serverPage || model.serverBlocked}
        onClick={paging.reload}
      >
        <RefreshCw size={14} aria-hidden />
      </button>
      <span className="grid-page-status">{edit ? `${edit.schema}.${edit.table}` : "Read-only"}</span>
      {serverPage ? (
        <span className="grid-page-status" title="Sorting, paging and counting run on PostgreSQL. Text filtering only searches this loaded page.">
          {counted(serverPage.totalRows, "row", "rows", localeDigits)} · Server sorting/paging
        </span>
      ) : (
        <span className="grid-page-status" title="Filtering and sorting apply only to rows already loaded. Local edits retain their original sort positions until refreshed.">
          {localStatusText(statement, state.sort.length > 0)}
        </span>
      )}
      <span className="grid-page-range">{pageRangeText(window, serverPage, statement.rows.length, searching)}</span>
      <span className="grid-page-count">
        {(window.page + 1).toLocaleString()} / {window.pageCount.toLocaleString()}
      </span>
    </div>
  );
}

export function CustomPageSize({ model, paging }: { model: GridModel; paging: GridPaging }) {
  const { serverPage, state } = model;
  const close = () => state.setOverlays((current) => ({ ...current, pageSizeForm: false }));
  const ref = useModalFocus<HTMLFormElement>(true, { onEscape: close, initialFocus: "input" });
  const start = serverPage ? serverPage.limit : state.pageSize === "all" ? 100 : state.pageSize;
  const [text, setText] = useState(String(start));
  return (
    <div className="modal-backdrop">
      <form
        ref={ref}
        className="small-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Custom page size"
        onSubmit={(event) => {
          event.preventDefault();
          paging.applyCustomPageSize(text);
        }}
      >
        <h2>Custom Page Size</h2>
        <label>
          Loaded rows per page
          <input type="number" aria-label="Rows per page" min={1} max={serverPage ? SERVER_PAGE_LIMIT : LOCAL_PAGE_LIMIT} value={text} onChange={(event) => setText(event.target.value)} />
        </label>
        <div className="dialog-actions">
          <button type="button" className="subtle-button" onClick={close}>
            Cancel
          </button>
          <button type="submit" className="primary-button">
            Apply
          </button>
        </div>
      </form>
    </div>
  );
}

export function GridCellBar({ model, onSet, onAccept, onCancel, editorIsList }: {
  model: GridModel;
  onSet(kind: "null" | "default"): void;
  onAccept(): void;
  onCancel(): void;
  editorIsList: boolean;
}) {
  const { state, activeRow, activeColumn } = model;
  const cell = state.selection.cell;
  if (!model.editable || !cell || !activeRow || !model.editable.columns.some((column) => !column.generated)) return null;
  const value = model.draftValue(activeRow, cell.column);
  const writable = !model.locked && !activeRow.deleted && model.writableColumn(cell.column);
  const keep = (event: { preventDefault(): void }) => event.preventDefault();
  const name = model.statement.columns[cell.column]?.name ?? "";
  return (
    <div className="grid-cell-bar">
      <span className="grid-cell-bar-name">
        {name} · {value.kind === "null" ? "NULL" : value.kind === "default" ? "DEFAULT" : "Value"}
      </span>
      <button type="button" className="subtle-button" onMouseDown={keep} disabled={!writable || !activeColumn?.nullable} onClick={() => onSet("null")}>
        Set NULL
      </button>
      <button type="button" className="subtle-button" onMouseDown={keep} disabled={!writable} onClick={() => onSet("default")}>
        Set DEFAULT
      </button>
      {state.overlays.editor && (
        <>
          <button type="button" className="subtle-button" onMouseDown={keep} aria-label="Accept cell edit" onClick={onAccept}>
            ✓
          </button>
          <button type="button" className="subtle-button" onMouseDown={keep} aria-label="Cancel cell edit" onClick={onCancel}>
            ✕
          </button>
        </>
      )}
      <span className="grid-key-hint">
        {state.overlays.editor && editorIsList
          ? "Enter to choose · Tab or ✓ to accept · Esc to cancel"
          : "Double-click or F2 to edit · Enter to accept · Esc to cancel"}
      </span>
    </div>
  );
}
