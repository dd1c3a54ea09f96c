// The Database Explorer in the navigator sidebar: heading, toolbar, speed search, the tree and its menus.
import {
  ChevronDown,
  ChevronRight,
  ChevronsDownUp,
  ChevronsUpDown,
  Eye,
  LoaderCircle,
  PanelLeftClose,
  Plus,
  Search,
  Server,
  Settings2,
  Shapes,
  SlidersHorizontal,
  SquareFunction,
  SquareTerminal,
  Unplug,
} from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { ContextMenu } from "../ui/menus/ContextMenu";
import { ColumnIcon, DatabaseIcon, FolderIcon, PrimaryKeyIcon, RefreshIcon, SchemaIcon, TableIcon } from "../icons/icons";
import { tableDetailsLoaded } from "../sql/partialCatalog";
import { explorerEffect, newObjectMenu, optionsMenu, rowMenu, viewMenu, type ExplorerEffect, type ToolScope } from "./menus";
import type { ExplorerRow } from "./rows";
import { rowReference } from "./templates";
import { useExplorerTree, type ExplorerTreeInput } from "./useExplorerTree";
import { drawnRows, ERROR_ROW_EXTRA, layoutRows, rowTop, totalHeight } from "./windowing";
import { useLatestMethods } from "../common/latest";
import { settleEmptiedField } from "../ui/emptiedField";
import type { TableInfo } from "../sql/catalog";
import "../styles/explorer.css";

/** What the explorer asks of the window; the navigator sidebar binds these to its controllers. */
export interface ExplorerActions {
  /** Forces a reload of a cached catalog. */
  refreshSource(sourceId: string): void;
  disconnectSource(sourceId: string): void;
  duplicateSource(sourceId: string): void;
  renameSource(sourceId: string): void;
  refreshObject(sourceId: string, table: { schema: string; name: string }): void;
  manage(sourceId: string | null): void;
  databaseTool(tool: "backup" | "exportDdl" | "restore" | "design" | "compare", sourceId: string, scope: ToolScope, table?: TableInfo): void;
  openTable(sourceId: string, schema: string, table: string): void;
  /** Inserts into the editor, or opens a console on another source with the text. */
  insert(sourceId: string, text: string): void;
  /** Opens a new console with the SQL on the source (the displayed one when null). */
  query(sql: string, sourceId: string | null): void;
  copy(text: string): void;
  /** Runs a command id through the dispatcher. */
  action(id: string): void;
  hide(): void;
}

export interface DatabaseExplorerProps extends ExplorerTreeInput {
  navigatorMenu: ReactNode;
  projectName: string;
  /** The source whose catalog the console displays. */
  displayedSourceId: string | null;
  errors: Readonly<Record<string, string>>;
  busy: boolean;
  refreshing: boolean;
  restoreBlocked: boolean;
  canHide: boolean;
  actions: ExplorerActions;
}

type OpenMenu =
  | { kind: "row"; key: string; x: number; y: number }
  | { kind: "options"; x: number; y: number }
  | { kind: "new" | "view"; x: number; y: number };

function RowIcon({ row }: { row: ExplorerRow }) {
  if (row.loading) return <LoaderCircle size={14} className="explorer-spinner" aria-hidden />;
  switch (row.kind) {
    case "server":
      return <Server size={14} aria-hidden />;
    case "source":
    case "database":
      return <DatabaseIcon size={14} aria-hidden />;
    case "schema":
      return <SchemaIcon size={14} aria-hidden />;
    case "folder":
      return <FolderIcon size={14} aria-hidden />;
    case "table":
      return row.table?.kind.includes("view") ? <Eye size={14} aria-hidden /> : <TableIcon size={14} aria-hidden />;
    case "column":
      return row.primaryKey ? <PrimaryKeyIcon size={14} aria-hidden /> : <ColumnIcon size={14} aria-hidden />;
    case "routine":
      return <SquareFunction size={14} aria-hidden />;
    default:
      return <Shapes size={14} aria-hidden />;
  }
}

function qualified(row: ExplorerRow): string {
  return `${row.schema ?? ""}.${row.label}`;
}

function nodeLabel(row: ExplorerRow): string {
  if (row.kind === "routine") return `${row.label}(${row.detail ?? ""})`;
  if (row.kind === "column") return `${row.label}: ${row.detail ?? ""}`;
  return row.label;
}

function nodeTitle(row: ExplorerRow): string {
  if (row.kind === "table") return `Double-click to open ${qualified(row)}`;
  if (row.kind === "column" || row.kind === "routine" || row.kind === "type") return `Double-click or press Enter to insert ${row.label}`;
  return row.detail ?? row.label;
}

function isPrintable(event: KeyboardEvent): boolean {
  return event.key.length === 1 && !event.metaKey && !event.ctrlKey && !event.altKey;
}

/** What a drawn row asks of the explorer; the same object across renders. */
interface RowHandlers {
  select(key: string): void;
  menu(row: ExplorerRow, x: number, y: number): void;
  keyDown(event: KeyboardEvent<HTMLDivElement>, row: ExplorerRow, index: number): void;
  toggle(row: ExplorerRow): void;
  activate(row: ExplorerRow): void;
  openTable(row: ExplorerRow): void;
  manage(row: ExplorerRow): void;
}

interface RowViewProps {
  row: ExplorerRow;
  index: number;
  top: number;
  position: number;
  setSize: number;
  selected: boolean;
  tabStop: boolean;
  error: string | undefined;
  columnTypes: boolean;
  busy: boolean;
  handlers: RowHandlers;
}

// Rows are records reused from build to build, so a row whose place and marks are unchanged skips its render.
const ExplorerRowView = memo(function ExplorerRowView(props: RowViewProps) {
  const { row, index, selected, error, handlers } = props;
  const showDetail = row.detail && (row.kind === "routine" || row.kind === "server" || (row.kind === "column" && props.columnTypes));
  const chevronLabel = `${row.expanded ? "Collapse" : "Expand"} ${row.kind === "table" ? qualified(row) : row.label}`;
  return (
    <div
      data-key={row.key}
      role="treeitem"
      className={`explorer-row explorer-${row.kind}${selected ? " selected" : ""}${row.active && row.kind === "source" ? " active-source" : ""}${row.primaryKey ? " primary-key" : ""}`}
      aria-level={row.depth + 1}
      aria-posinset={props.position}
      aria-setsize={props.setSize}
      aria-selected={selected}
      aria-busy={row.loading || undefined}
      aria-expanded={row.expandable ? row.expanded : undefined}
      tabIndex={props.tabStop ? 0 : -1}
      style={{ top: props.top, paddingLeft: 2 + 20 * (row.depth + 1) }}
      onFocus={(event) => {
        if (event.target === event.currentTarget) handlers.select(row.key);
      }}
      onMouseDown={() => handlers.select(row.key)}
      onContextMenu={(event) => {
        event.preventDefault();
        event.currentTarget.focus({ preventScroll: true });
        handlers.menu(row, event.clientX, event.clientY);
      }}
      onKeyDown={(event) => handlers.keyDown(event, row, index)}
    >
      <div className="explorer-line">
        {row.expandable ? (
          <button type="button" className="explorer-chevron" tabIndex={-1} aria-label={chevronLabel} onClick={() => handlers.toggle(row)}>
            {row.expanded ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
          </button>
        ) : (
          <span className="explorer-chevron-space" aria-hidden />
        )}
        <span className="explorer-node" aria-label={nodeLabel(row)} title={nodeTitle(row)} onDoubleClick={() => handlers.activate(row)}>
          <RowIcon row={row} />
          <span className="explorer-label">{row.label}</span>
          {row.active && row.kind === "source" && <span className="explorer-active-dot" aria-hidden />}
          {row.count !== undefined && <span className="explorer-count">{row.count}</span>}
          {showDetail && <span className="explorer-detail">{row.detail}</span>}
        </span>
        {row.kind === "table" && row.table && (
          <button
            type="button"
            className="explorer-row-action"
            tabIndex={-1}
            aria-label={`Open data for ${qualified(row)}`}
            disabled={props.busy}
            onClick={() => handlers.openTable(row)}
          >
            <SquareTerminal size={12} aria-hidden />
          </button>
        )}
        {row.kind === "source" && row.source.source && (
          <button type="button" className="explorer-row-action" tabIndex={-1} aria-label={`Properties for ${row.label}`} onClick={() => handlers.manage(row)}>
            <SlidersHorizontal size={12} aria-hidden />
          </button>
        )}
      </div>
      {error && <div className="explorer-source-error" role="alert">{error}</div>}
    </div>
  );
});

export function DatabaseExplorer(props: DatabaseExplorerProps) {
  const { actions, busy } = props;
  const tree = useExplorerTree(props);
  const { rows, selectedKey, selectedRow, options, search } = tree;
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const treeElement = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  const restoredScroll = useRef(false);

  const errors = props.errors;
  const layout = useMemo(
    () =>
      layoutRows(
        rows.length,
        Object.keys(errors).length === 0
          ? undefined
          : (index) => {
              const row = rows.at(index)!;
              return row.kind === "source" && errors[row.sourceId] ? ERROR_ROW_EXTRA : 0;
            },
      ),
    [rows, errors],
  );
  const { selectedIndex, rowIndex } = tree;
  const drawn = drawnRows(layout, scroll.top, scroll.height, selectedIndex);

  const connectedSourceId = tree.sources.find((source) => source.active)?.id ?? null;
  const selectedSourceId = selectedRow?.sourceId ?? connectedSourceId;
  const selectedSource = selectedSourceId ? tree.sourceOf(selectedSourceId) : undefined;

  // The stored scroll position comes back on the first render that has rows.
  useLayoutEffect(() => {
    const element = treeElement.current;
    if (restoredScroll.current || !element || rows.length === 0) return;
    restoredScroll.current = true;
    element.scrollTop = tree.storedScrollTop;
    setScroll({ top: element.scrollTop, height: element.clientHeight });
  }, [rows.length, tree.storedScrollTop]);

  useEffect(() => {
    const element = treeElement.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setScroll({ top: element.scrollTop, height: element.clientHeight }));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const focusRow = useCallback((key: string, scrollIntoView = true) => {
    const element = treeElement.current;
    if (!element) return;
    const index = rowIndex.get(key) ?? -1;
    if (index < 0) return;
    if (scrollIntoView) {
      const top = rowTop(layout, index);
      const bottom = rowTop(layout, index + 1);
      if (top < element.scrollTop) element.scrollTop = top;
      else if (bottom > element.scrollTop + element.clientHeight) element.scrollTop = bottom - element.clientHeight;
      setScroll({ top: element.scrollTop, height: element.clientHeight });
    }
    requestAnimationFrame(() => {
      const rowElement = [...element.querySelectorAll<HTMLElement>("[data-key]")].find((entry) => entry.dataset.key === key);
      rowElement?.focus({ preventScroll: true });
    });
  }, [rowIndex, layout]);

  // Reveal and the end of a search move focus to their row once it is drawn.
  const focusedRequest = useRef(0);
  useEffect(() => {
    const request = tree.focusRequest;
    if (!request || request.id === focusedRequest.current || !rowIndex.has(request.key)) return;
    focusedRequest.current = request.id;
    setMenu(null);
    focusRow(request.key);
  }, [tree.focusRequest, rowIndex, focusRow]);

  useEffect(() => {
    if (search.shown) {
      searchField.current?.focus();
      if (search.selectText) searchField.current?.select();
    }
  }, [search.shown, search.selectText]);

  const tableLoaded = (row: ExplorerRow) => {
    const catalog = tree.catalogs[row.sourceId];
    return row.kind === "table" && row.table !== undefined && catalog !== undefined && tableDetailsLoaded(catalog, row.table);
  };

  const run = (effect: ExplorerEffect) => {
    switch (effect.kind) {
      case "tool":
        actions.databaseTool(effect.tool, effect.sourceId, effect.scope, effect.table);
        return;
      case "option":
        tree.setOption(effect.option, !options[effect.option]);
        return;
      case "toggleSearch":
        if (search.shown) tree.endSearch();
        else tree.beginSearch("");
        return;
      case "hide":
        actions.hide();
        return;
      case "command":
        actions.action(effect.id);
        return;
      case "query":
        actions.query(effect.sql, effect.sourceId);
        return;
      case "openTable":
        actions.openTable(effect.sourceId, effect.schema, effect.table);
        return;
      case "copy":
        actions.copy(effect.text);
        return;
      case "manage":
        actions.manage(effect.sourceId);
        return;
      case "refreshObject":
        actions.refreshObject(effect.sourceId, { schema: effect.schema, name: effect.table });
        return;
      case "refresh":
        actions.refreshSource(effect.sourceId);
        return;
      case "disconnect":
        actions.disconnectSource(effect.sourceId);
        return;
      case "rename":
        actions.renameSource(effect.sourceId);
        return;
      case "duplicate":
        actions.duplicateSource(effect.sourceId);
        return;
      case "none":
        return;
    }
  };

  const menuRow = menu?.kind === "row" ? rows.at(rowIndex.get(menu.key) ?? -1) ?? null : null;
  const onMenuAction = (id: string) => {
    const row = menu?.kind === "row" ? menuRow : selectedRow;
    if (busy && id !== "view.hide" && !id.startsWith("view.")) return;
    run(explorerEffect(id, row, selectedSourceId, selectedSourceId ? tree.catalogs[selectedSourceId] : undefined));
  };

  const openRowMenu = (row: ExplorerRow, x: number, y: number) => {
    tree.select(row.key);
    if (row.kind === "server") return;
    if (row.kind === "table" && row.table && !tableLoaded(row)) {
      props.loadCatalogDetails(row.sourceId, { mode: "details", tables: [{ schema: row.table.schema, name: row.table.name }], schemas: [] });
    }
    setMenu({ kind: "row", key: row.key, x, y });
  };

  const activate = (row: ExplorerRow) => {
    const activation = row.activation;
    if (!activation) {
      tree.toggle(row);
      return;
    }
    if (activation.kind === "open") {
      if (!busy) actions.openTable(row.sourceId, activation.schema, activation.table);
      return;
    }
    actions.insert(row.sourceId, activation.text);
  };

  const move = (index: number) => {
    const target = rows.at(Math.max(0, Math.min(rows.length - 1, index)));
    if (!target) return;
    tree.select(target.key);
    focusRow(target.key);
  };

  const onRowKeyDown = (event: KeyboardEvent<HTMLDivElement>, row: ExplorerRow, index: number) => {
    if (event.target !== event.currentTarget) return;
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    const command = event.metaKey || event.ctrlKey;
    switch (event.key) {
      case "ArrowDown":
        handled();
        move(index + 1);
        return;
      case "ArrowUp":
        handled();
        move(index - 1);
        return;
      case "Home":
        handled();
        move(0);
        return;
      case "End":
        handled();
        move(rows.length - 1);
        return;
      case "ArrowRight":
        handled();
        if (row.expandable && !row.expanded) tree.toggle(row, true);
        else if (row.expanded && rows.at(index + 1)?.parent === row.key) move(index + 1);
        return;
      case "ArrowLeft": {
        handled();
        if (row.expanded) tree.toggle(row, false);
        else if (row.parent) move(rowIndex.get(row.parent) ?? 0);
        return;
      }
      case "ContextMenu":
        handled();
        openMenuBelow(row, event.currentTarget);
        return;
      case "F10":
        if (event.shiftKey) {
          handled();
          openMenuBelow(row, event.currentTarget);
        }
        return;
      case "F4":
        handled();
        if (row.kind === "table" && row.table && !busy) actions.openTable(row.sourceId, row.table.schema, row.table.name);
        return;
      case "Escape":
        if (event.shiftKey) {
          handled();
          actions.hide();
        } else if (search.shown) {
          handled();
          tree.endSearch();
        }
        return;
      case "Enter":
        handled();
        activate(row);
        return;
      case " ":
        handled();
        tree.toggle(row);
        return;
    }
    if (command && (event.key === "c" || event.key === "C") && !event.altKey) {
      handled();
      if (row.kind !== "folder") actions.copy(rowReference(row));
      return;
    }
    if (isPrintable(event)) {
      handled();
      tree.beginSearch(search.shown ? search.text + event.key : event.key);
    }
  };

  const openMenuBelow = (row: ExplorerRow, element: HTMLElement) => {
    const rect = element.getBoundingClientRect();
    openRowMenu(row, rect.left + 24, rect.bottom);
  };

  // Editing commands that reach the tree: copy the reference, find starts a search.
  const selectedRef = useRef(selectedRow);
  selectedRef.current = selectedRow;
  const searchRef = useRef(search);
  searchRef.current = search;
  // The main menu's New > Table / View / Schema: the same template as the tree's own menu, for the selected row.
  const menuAction = useRef(onMenuAction);
  menuAction.current = onMenuAction;
  useEffect(() => {
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<{ command: string; handled: boolean }>).detail;
      if (detail?.command.startsWith("schema.new")) {
        detail.handled = true;
        menuAction.current(detail.command);
        return;
      }
      if (!detail?.command.startsWith("edit.") || !treeElement.current?.contains(document.activeElement)) return;
      detail.handled = true;
      const row = selectedRef.current;
      if (detail.command === "edit.copy" && row && row.kind !== "folder") actions.copy(rowReference(row));
      if (detail.command === "edit.find") tree.beginSearch(searchRef.current.text, true);
    };
    window.addEventListener("sorvel-explorer-command", listener);
    return () => window.removeEventListener("sorvel-explorer-command", listener);
  }, [actions, tree]);

  const headingMenu = (event: MouseEvent) => {
    event.preventDefault();
    setMenu({ kind: "options", x: event.clientX, y: event.clientY });
  };
  const menuBelow = (kind: "options" | "new" | "view") => (event: MouseEvent<HTMLButtonElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    setMenu({ kind, x: rect.left, y: rect.bottom + 2 });
  };

  const renderedMenu = (() => {
    if (!menu) return null;
    const close = () => setMenu(null);
    if (menu.kind === "row") {
      if (!menuRow) return null;
      const model = rowMenu(menuRow, { busy, restoreBlocked: props.restoreBlocked, connectedSourceId, tableLoaded: tableLoaded(menuRow) });
      return model && <ContextMenu x={menu.x} y={menu.y} label={model.label} entries={model.entries} onAction={onMenuAction} onClose={close} />;
    }
    if (menu.kind === "options") {
      return (
        <ContextMenu x={menu.x} y={menu.y} label="Database Explorer options" entries={optionsMenu(options, search.shown, props.canHide)} onAction={onMenuAction} onClose={close} />
      );
    }
    if (menu.kind === "new") {
      return <ContextMenu x={menu.x} y={menu.y} label="New database object" entries={newObjectMenu(Boolean(selectedSource), busy)} onAction={onMenuAction} onClose={close} />;
    }
    return <ContextMenu x={menu.x} y={menu.y} label="Database view options" entries={viewMenu(options, search.shown)} onAction={onMenuAction} onClose={close} />;
  })();

  // Stable for the memoised rows: a key that changes what the tree shows renders only the rows that changed.
  const rowHandlers = useLatestMethods<RowHandlers>({
    select: (key) => tree.select(key),
    menu: openRowMenu,
    keyDown: onRowKeyDown,
    toggle: (row) => tree.toggle(row),
    activate,
    openTable: (row) => row.table && actions.openTable(row.sourceId, row.table.schema, row.table.name),
    manage: (row) => actions.manage(row.sourceId),
  });

  const treeLabel = props.projectName ? `${props.projectName} database objects` : "Database objects";
  const tabStopKey = selectedKey ?? rows.at(0)?.key;
  const anyCatalog = Object.keys(tree.catalogs).length > 0;

  return (
    <div className="database-explorer">
      <div className="navigator-heading explorer-heading" onContextMenu={headingMenu}>
        {props.navigatorMenu}
        <div className="explorer-heading-actions">
          <button type="button" className="icon-button" aria-label="Search database objects" title="Search" onClick={() => tree.beginSearch(search.shown ? search.text : "")}>
            <Search size={14} aria-hidden />
          </button>
          <button type="button" className="icon-button" aria-label="Expand all database objects" title="Expand All" onClick={tree.expandEverything}>
            <ChevronsUpDown size={14} aria-hidden />
          </button>
          <button type="button" className="icon-button" aria-label="Collapse all database objects" title="Collapse All" onClick={tree.collapseEverything}>
            <ChevronsDownUp size={14} aria-hidden />
          </button>
          <button type="button" className="icon-button" aria-label="Database Explorer options" title="Options" onClick={menuBelow("options")}>
            <Settings2 size={14} aria-hidden />
          </button>
          {props.canHide && (
            <button type="button" className="icon-button" aria-label="Hide Database Explorer" title="Hide Tool Window" onClick={actions.hide}>
              <PanelLeftClose size={14} aria-hidden />
            </button>
          )}
        </div>
      </div>
      {options.toolbar && (
        <div className="explorer-toolbar" role="toolbar" aria-label="Database Explorer toolbar">
          <button type="button" className="icon-button" aria-label="New connection" title="New Data Source" onClick={() => actions.action("file.newConnection")}>
            <Plus size={14} aria-hidden /> Add
          </button>
          <button type="button" className="icon-button" aria-label="New database object" title="New" onClick={menuBelow("new")}>
            <ChevronDown size={14} aria-hidden />
          </button>
          <button type="button" className="icon-button" aria-label="Data source properties" title="Data Source Properties" disabled={busy} onClick={() => actions.manage(selectedSource?.source ? selectedSource.id : null)}>
            <SlidersHorizontal size={14} aria-hidden />
          </button>
          <span className="explorer-toolbar-divider" aria-hidden />
          <button
            type="button"
            className="icon-button"
            aria-label="Refresh schema"
            title="Refresh"
            disabled={!selectedSourceId || busy || props.refreshing}
            onClick={() => selectedSourceId && run(explorerEffect("tools.refreshSchema", null, selectedSourceId, undefined))}
          >
            <RefreshIcon size={14} aria-hidden className={props.refreshing ? "explorer-spinner" : undefined} />
          </button>
          <button type="button" className="icon-button" aria-label="New query console" title="New Query Console" onClick={() => actions.query("", selectedSourceId)}>
            <SquareTerminal size={14} aria-hidden />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="Disconnect"
            title="Deactivate Data Source"
            disabled={busy || !selectedSourceId || selectedSourceId !== connectedSourceId}
            onClick={() => selectedSourceId && run(explorerEffect("tools.disconnect", null, selectedSourceId, undefined))}
          >
            <Unplug size={14} aria-hidden />
          </button>
          <span className="explorer-toolbar-divider" aria-hidden />
          <button type="button" className="icon-button" aria-label="Database view options" title="View Options" onClick={menuBelow("view")}>
            <Settings2 size={14} aria-hidden />
          </button>
        </div>
      )}
      {search.shown && (
        <div className="explorer-search">
          <Search size={13} aria-hidden />
          <input
            ref={searchField}
            type="search"
            aria-label="Filter database objects"
            placeholder="Search database objects"
            value={search.text}
            onChange={(event) => {
              tree.setSearchText(event.target.value);
              settleEmptiedField(event.target, event.nativeEvent);
            }}
            onKeyDown={(event) => {
              if (event.key === "Escape") {
                event.preventDefault();
                event.stopPropagation();
                tree.endSearch();
              } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
                event.preventDefault();
                const target = event.key === "ArrowDown" ? rows.at(0) : rows.at(rows.length - 1);
                if (target) {
                  tree.select(target.key);
                  focusRow(target.key);
                }
              }
            }}
          />
        </div>
      )}
      <div
        ref={treeElement}
        className="explorer-tree"
        role="tree"
        aria-label={treeLabel}
        onScroll={(event) => {
          const element = event.currentTarget;
          setScroll({ top: element.scrollTop, height: element.clientHeight });
          tree.scrolled(element.scrollTop);
        }}
      >
        {props.refreshing && !anyCatalog && rows.length === 0 && props.dataSources.length > 0 && (
          <div className="explorer-status"><span className="spinner" aria-hidden /> Introspecting…</div>
        )}
        {search.shown && search.text.trim() !== "" && rows.length === 0 && (
          <div className="explorer-status" role="status">No matching objects.</div>
        )}
        {props.dataSources.length === 0 && !props.connection && (
          <div className="explorer-start">
            <DatabaseIcon size={22} aria-hidden />
            <h3>Connect your database</h3>
            <p>PostgreSQL, Supabase, Neon and Railway. Paste a connection URL to get started.</p>
            <button type="button" className="primary-button" aria-label="Connect database" onClick={() => actions.action("file.newConnection")}>
              Add data source
            </button>
            <p className="note">Have DataGrip connections? Use the Import tab in Data Sources.</p>
          </div>
        )}
        <div className="explorer-rows" style={{ height: totalHeight(layout) }}>
          {drawn.map((index) => {
            const row = rows.at(index)!;
            return (
              <ExplorerRowView
                key={row.key}
                row={row}
                index={index}
                top={rowTop(layout, index)}
                position={rows.position(index)}
                setSize={rows.setSize(index)}
                selected={row.key === selectedKey}
                tabStop={row.key === tabStopKey}
                error={row.kind === "source" ? errors[row.sourceId] : undefined}
                columnTypes={options.columnTypes}
                busy={busy}
                handlers={rowHandlers}
              />
            );
          })}
        </div>
      </div>
      {renderedMenu}
    </div>
  );
}
