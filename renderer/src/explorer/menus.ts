// The Database Explorer's menus and what each of their entries does.
import type { MenuEntry } from "../ui/menuEntry";
import { separator } from "../ui/menuEntry";
import type { SchemaInfo, TableInfo } from "../sql/catalog";
import type { ExplorerRow } from "./rows";
import { SESSION_SOURCE_ID } from "./sources";
import {
  deleteTemplate,
  hasPrimaryKey,
  insertTemplate,
  NEW_SCHEMA_TEMPLATE,
  newTableTemplate,
  newViewTemplate,
  rowReference,
  selectTemplate,
  updateTemplate,
} from "./templates";
import type { ViewOptions } from "./treeState";

export type ToolScope = { kind: "table"; schema: string; table: string } | { kind: "schema"; schema: string } | { kind: "database" };

/** What an explorer menu entry asks of its host. */
export type ExplorerEffect =
  | { kind: "tool"; tool: "backup" | "exportDdl" | "restore" | "design" | "compare"; sourceId: string; scope: ToolScope; table?: TableInfo }
  | { kind: "option"; option: keyof ViewOptions }
  | { kind: "toggleSearch" }
  | { kind: "hide" }
  | { kind: "command"; id: string }
  | { kind: "query"; sourceId: string | null; sql: string }
  | { kind: "openTable"; sourceId: string; schema: string; table: string }
  | { kind: "copy"; text: string }
  | { kind: "manage"; sourceId: string | null }
  | { kind: "refreshObject"; sourceId: string; schema: string; table: string }
  | { kind: "refresh"; sourceId: string }
  | { kind: "disconnect"; sourceId: string }
  | { kind: "rename"; sourceId: string }
  | { kind: "duplicate"; sourceId: string }
  | { kind: "none" };

export interface MenuContext {
  busy: boolean;
  restoreBlocked: boolean;
  /** The source the console is connected to ("session" for a connection without a data source). */
  connectedSourceId: string | null;
  /** Whether the row's table has its columns loaded. */
  tableLoaded: boolean;
}

function entry(id: string, label: string, disabled = false, extra: Partial<MenuEntry> = {}): MenuEntry {
  return { id, label, disabled, ...extra };
}

function checked(id: string, label: string, on: boolean): MenuEntry {
  return { id, label, checked: on };
}

export function viewMenu(options: ViewOptions, searchShown: boolean): MenuEntry[] {
  return [
    checked("view.servers", "Group Data Sources by Server", options.servers),
    checked("view.groups", "Group Schema Objects", options.groups),
    checked("view.types", "Show Column Types", options.columnTypes),
    checked("view.search", "Show Search Field", searchShown),
  ];
}

export function optionsMenu(options: ViewOptions, searchShown: boolean, canHide: boolean): MenuEntry[] {
  return [
    checked("view.toolbar", "Show Toolbar", options.toolbar),
    ...viewMenu(options, searchShown),
    ...(canHide ? [entry("view.hide", "Hide Tool Window")] : []),
  ];
}

export function newObjectMenu(hasSource: boolean, busy: boolean): MenuEntry[] {
  return [
    entry("source.new", "Data Source…", busy),
    entry("source.query", "Query Console", busy || !hasSource),
    entry("schema.newTable", "Table…", busy || !hasSource),
    entry("schema.newView", "View…", busy || !hasSource),
    entry("schema.newSchema", "Schema…", busy || !hasSource),
  ];
}

/** The context menu of a row; none for server rows. */
export function rowMenu(row: ExplorerRow, context: MenuContext): { label: string; entries: MenuEntry[] } | null {
  const { busy } = context;
  const connected = context.connectedSourceId === row.sourceId;
  switch (row.kind) {
    case "server":
      return null;
    case "column":
    case "routine":
    case "type":
      return {
        label: "Database object actions",
        entries: [entry("object.clipboard", "Copy/Paste", false, { children: [entry("object.reference", "Copy Reference", busy)] })],
      };
    case "table": {
      const loaded = context.tableLoaded;
      const keyed = loaded && row.table !== undefined && hasPrimaryKey(row.table);
      return {
        label: "Database object actions",
        entries: [
          entry("table.new", "New", false, {
            children: [entry("table.query", "Query File", busy), entry("schema.newTable", "Table…", busy), entry("schema.newView", "View…", busy)],
          }),
          entry("table.clipboard", "Copy/Paste", false, { children: [entry("table.qualified", "Copy Reference", busy)] }),
          entry("object.backup", "Back Up…", busy),
          entry("object.exportDdl", "Export DDL…", busy),
          entry("table.open", "Edit Data", busy, { shortcut: "F4" }),
          entry("table.design", "Modify Table…", busy),
          entry("tools.refreshSchema", "Refresh", busy),
          entry("tools.refreshSelected", "Refresh Selected Object", busy),
          ...(connected ? [entry("tools.disconnect", "Deactivate", busy)] : []),
          separator("table.separator"),
          entry("table.scripts", "SQL Scripts", !loaded, {
            children: [
              entry("table.select", "SELECT Statement", busy),
              entry("table.insertScript", "INSERT Statement", busy),
              entry("table.updateScript", "UPDATE Statement", busy || !keyed),
              entry("table.deleteScript", "DELETE Statement", busy || !keyed),
            ],
          }),
        ],
      };
    }
    default: {
      const isSource = row.kind === "source";
      const isFolder = row.kind === "folder";
      // The console's own connection has no data source to edit, copy or rename.
      const noProfile = busy || row.sourceId === SESSION_SOURCE_ID;
      const entries: MenuEntry[] = [];
      if (!isFolder) entries.push(entry("object.backup", "Back Up…", busy));
      if (isSource || row.kind === "database") entries.push(entry("object.restore", "Restore…", busy || context.restoreBlocked));
      if (!isFolder) entries.push(entry("object.exportDdl", "Export DDL…", busy), entry("object.compare", "Compare Schemas…", busy));
      if (isSource) entries.push(entry("source.properties", "Properties", noProfile), separator("source.separator"));
      const creators = isSource
        ? [entry("source.new", "Data Source…", busy)]
        : [entry("schema.newTable", "Table…", busy), entry("schema.newView", "View…", busy), entry("schema.newSchema", "Schema…", busy)];
      entries.push(entry("source.newMenu", "New", false, { children: [entry("source.query", "Query File", busy), ...creators] }));
      if (!isFolder) {
        const clipboard = [entry("object.reference", "Copy Reference", busy)];
        if (isSource) clipboard.push(entry("source.duplicate", "Duplicate", noProfile));
        entries.push(entry("source.clipboard", "Copy/Paste", false, { children: clipboard }));
      }
      entries.push(entry("tools.refreshSchema", "Refresh", busy));
      if (connected) entries.push(entry("tools.disconnect", "Deactivate", busy));
      if (isSource) entries.push(separator("source.renameSeparator"), entry("source.rename", "Rename", noProfile));
      return { label: isSource ? "Data source actions" : "Database object actions", entries };
    }
  }
}

/** The schema new objects go to: the row's, else the first of the search path, else "public". */
export function targetSchema(row: ExplorerRow | null, catalog: SchemaInfo | undefined): string {
  return row?.schema ?? catalog?.searchPath?.[0] ?? "public";
}

function toolScope(row: ExplorerRow | null): ToolScope {
  if (row?.kind === "table" && row.table) return { kind: "table", schema: row.table.schema, table: row.table.name };
  if (row?.kind === "schema" && row.schema) return { kind: "schema", schema: row.schema };
  return { kind: "database" };
}

/**
 * The effect of a menu entry on a row (or, for the heading and toolbar menus,
 * on the selected row); the data source is the row's, else the selected one.
 */
export function explorerEffect(id: string, row: ExplorerRow | null, sourceId: string | null, catalog: SchemaInfo | undefined): ExplorerEffect {
  const table = row?.kind === "table" || row?.kind === "column" ? row.table : undefined;
  const source = row?.sourceId ?? sourceId;
  const needSource = (make: (id: string) => ExplorerEffect): ExplorerEffect => (source ? make(source) : { kind: "none" });
  switch (id) {
    case "object.backup":
    case "object.exportDdl":
      return needSource((s) => ({ kind: "tool", tool: id === "object.backup" ? "backup" : "exportDdl", sourceId: s, scope: toolScope(row) }));
    case "object.restore":
      return needSource((s) => ({ kind: "tool", tool: "restore", sourceId: s, scope: { kind: "database" } }));
    case "object.compare":
      return needSource((s) => ({ kind: "tool", tool: "compare", sourceId: s, scope: toolScope(row) }));
    case "table.design":
      return table ? needSource((s) => ({ kind: "tool", tool: "design", sourceId: s, scope: toolScope(row), table })) : { kind: "none" };
    case "view.servers":
      return { kind: "option", option: "servers" };
    case "view.groups":
      return { kind: "option", option: "groups" };
    case "view.types":
      return { kind: "option", option: "columnTypes" };
    case "view.toolbar":
      return { kind: "option", option: "toolbar" };
    case "view.search":
      return { kind: "toggleSearch" };
    case "view.hide":
      return { kind: "hide" };
    case "source.new":
      return { kind: "command", id: "file.newConnection" };
    case "source.query":
      return { kind: "query", sourceId: source, sql: "" };
    case "table.open":
      return table ? needSource((s) => ({ kind: "openTable", sourceId: s, schema: table.schema, table: table.name })) : { kind: "none" };
    case "table.query":
    case "table.select":
      return table ? { kind: "query", sourceId: source, sql: selectTemplate(table) } : { kind: "none" };
    case "table.insertScript":
      return table ? { kind: "query", sourceId: source, sql: insertTemplate(table) } : { kind: "none" };
    case "table.updateScript":
      return table && hasPrimaryKey(table) ? { kind: "query", sourceId: source, sql: updateTemplate(table) } : { kind: "none" };
    case "table.deleteScript":
      return table && hasPrimaryKey(table) ? { kind: "query", sourceId: source, sql: deleteTemplate(table) } : { kind: "none" };
    case "table.qualified":
    case "object.reference":
      return row ? { kind: "copy", text: rowReference(row) } : { kind: "none" };
    case "schema.newTable":
      return { kind: "query", sourceId: source, sql: newTableTemplate(targetSchema(row, catalog)) };
    case "schema.newView":
      return { kind: "query", sourceId: source, sql: newViewTemplate(targetSchema(row, catalog)) };
    case "schema.newSchema":
      return { kind: "query", sourceId: source, sql: NEW_SCHEMA_TEMPLATE };
    case "source.properties":
      return { kind: "manage", sourceId: source };
    case "tools.refreshSelected":
      if (table && source) return { kind: "refreshObject", sourceId: source, schema: table.schema, table: table.name };
      return explorerEffect("tools.refreshSchema", row, sourceId, catalog);
    case "tools.refreshSchema":
      if (source === SESSION_SOURCE_ID) return { kind: "command", id: "tools.refreshSchema" };
      return needSource((s) => ({ kind: "refresh", sourceId: s }));
    case "tools.disconnect":
      if (source === SESSION_SOURCE_ID) return { kind: "command", id: "tools.disconnect" };
      return needSource((s) => ({ kind: "disconnect", sourceId: s }));
    case "source.rename":
      return needSource((s) => ({ kind: "rename", sourceId: s }));
    case "source.duplicate":
      return needSource((s) => ({ kind: "duplicate", sourceId: s }));
    default:
      return { kind: "command", id };
  }
}
