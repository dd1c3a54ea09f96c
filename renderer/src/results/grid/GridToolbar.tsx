// The grid's toolbar (row changes, transaction, data tools, text filter, columns) and the lines under it.
import { Columns3, Download, Link, ListFilter, PanelRight, Plus, RotateCcw, Trash2, Undo2, Upload } from "lucide-react";
import type { MenuEntry } from "../../ui/menuEntry";
import { ActionMenu } from "../../ui/menus/ActionMenu";
import { columnToggleEntries } from "./gridMenus";
import type { GridModel } from "./gridModel";
import { TransactionBadge } from "./TransactionBadge";
import { counted, localeDigits } from "../../text/plural";

export interface ToolbarActions {
  addRow(): void;
  deleteRows(): void;
  revertAll(): void;
  revertSelectedRows(): void;
  submit(): void;
  commit(): void;
  rollback(): void;
  toggleInspector(): void;
  relatedAction(id: string): void;
  openFilters(): void;
  importData(): void;
  exportData(): void;
  search(text: string): void;
  columnAction(id: string): void;
  clearFilters(): void;
}

export function GridToolbar({ model, related, actions }: { model: GridModel; related: MenuEntry[]; actions: ToolbarActions }) {
  const { state, props, editable, locked, pending } = model;
  const busyOrDisabled = state.busy || props.disabled;
  const serverFilters = model.serverPage !== null && !model.serverBlocked;
  const names = model.statement.columns.map((column) => column.name);
  return (
    <div className="grid-toolbar" role="toolbar" aria-label="Result editing" data-has-work={model.transactionActive || undefined}>
      <div className="grid-toolbar-group" role="group" aria-label="Row changes">
        <button type="button" className="subtle-button" aria-label="Add row" title="Add Row" disabled={locked || !editable} onClick={actions.addRow}>
          <Plus size={14} aria-hidden /> Add row
        </button>
        <button type="button" className="icon-button" aria-label="Delete selected rows" title="Delete Selected Rows" disabled={locked || !editable || model.selectedCount === 0} onClick={actions.deleteRows}>
          <Trash2 size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Revert local changes" title="Revert changes that have not been submitted" disabled={busyOrDisabled || pending === 0} onClick={actions.revertAll}>
          <RotateCcw size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Revert selected rows" title="Revert Selected Rows" disabled={busyOrDisabled || !model.selectedPending} onClick={actions.revertSelectedRows}>
          <Undo2 size={14} aria-hidden />
        </button>
      </div>
      <div className="grid-toolbar-group" role="group" aria-label="Transaction">
        <TransactionBadge transaction={props.transaction} staged={pending} elsewhere={model.elsewhere} />
        <button type="button" className="subtle-button" aria-label="Submit changes" title="Submit this result’s edits to PostgreSQL, leaving the transaction open (Ctrl+Enter)" disabled={locked || pending === 0} onClick={actions.submit}>
          Submit
        </button>
        <button type="button" className="subtle-button" aria-label="Commit transaction" title="Submit edits from every result in this session and commit" disabled={locked || !model.transactionActive} onClick={actions.commit}>
          Commit
        </button>
        <button type="button" className="subtle-button" aria-label="Rollback transaction" title="Discard local edits and roll back this session’s transaction" disabled={busyOrDisabled || !model.transactionActive} onClick={actions.rollback}>
          Roll back
        </button>
      </div>
      <div className="grid-toolbar-group" role="group" aria-label="Data tools">
        <button type="button" className="icon-button" aria-label="Record inspector" aria-pressed={state.inspectorOpen} title="Inspect the selected record (Ctrl+Alt+I)" disabled={model.pageRows.length === 0} onClick={actions.toggleInspector}>
          <PanelRight size={14} aria-hidden />
        </button>
        <ActionMenu label="Related records" entries={related} onAction={actions.relatedAction} icon={<Link size={14} aria-hidden />} />
        <button
          type="button"
          className="icon-button"
          aria-label="Database row filters"
          title={model.serverPage ? "Filter all matching rows on PostgreSQL" : "Database filters require a supported server result"}
          disabled={!serverFilters}
          onClick={actions.openFilters}
        >
          <ListFilter size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Import data" title="Import CSV / TSV into local row drafts" disabled={locked || !editable} onClick={actions.importData}>
          <Upload size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Export data" title="Export selected, loaded or all matching rows" onClick={actions.exportData}>
          <Download size={14} aria-hidden />
        </button>
      </div>
      <input
        className="grid-search"
        type="search"
        aria-label="Filter result rows"
        placeholder={model.serverPage ? "Filter loaded page…" : "Filter results…"}
        title="Text filtering applies only to the rows currently loaded."
        value={state.search}
        onChange={(event) => actions.search(event.target.value)}
      />
      <ActionMenu
        label="Result columns"
        icon={<Columns3 size={14} aria-hidden />}
        entries={[{ id: "column.showAll", label: "Show All Columns", disabled: state.hiddenColumns.size === 0 }, ...columnToggleEntries(names, state.hiddenColumns)]}
        onAction={actions.columnAction}
      />
    </div>
  );
}

export function GridNotices({ model, actions }: { model: GridModel; actions: Pick<ToolbarActions, "openFilters" | "clearFilters"> }) {
  const { statement, state, editable, serverPage } = model;
  const filters = serverPage?.filters ?? [];
  return (
    <>
      {filters.length > 0 && (
        <div className="grid-line grid-filter-line">
          <span>
            {counted(filters.length, "database condition")} applied · {counted(serverPage!.totalRows, "matching row", "matching rows", localeDigits)}
          </span>
          <button type="button" className="link-button" disabled={model.serverBlocked} onClick={actions.openFilters}>
            Edit filters
          </button>
          <button type="button" className="link-button" disabled={model.serverBlocked} onClick={actions.clearFilters}>
            Clear filters
          </button>
        </div>
      )}
      {!editable && (
        <div className="grid-line grid-readonly-line">
          {statement.readOnlyReason || "This result cannot be edited safely. Select columns from one table with its complete primary key."}
        </div>
      )}
      {model.props.transaction?.state === "failed" && (
        <div className="grid-line grid-alert" role="alert">
          The transaction failed. Roll back before submitting further changes.
        </div>
      )}
      {model.props.failure && (
        <div className="grid-line grid-alert grid-failure" role="alert">
          {model.props.failure}
        </div>
      )}
      {state.error && (
        <div className="grid-line grid-alert" role="alert">
          {state.error}
        </div>
      )}
      {!serverPage && (
        <div className="grid-line grid-paging-line">
          Loaded results only ·{" "}
          {statement.pagingUnavailableReason || "This result cannot be safely reloaded or paged on the server. Execute the console again to retrieve current data."}
        </div>
      )}
    </>
  );
}
