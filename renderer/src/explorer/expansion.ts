// Changes of the explorer's expansion: toggling rows, first sight of a catalog, Expand all, Collapse all and reveal.
import type { SchemaInfo } from "../sql/catalog";
import {
  catalogGroups,
  databaseKey,
  folderRowKey,
  relationFolder,
  routineRowKey,
  schemaRowKey,
  tableRowKey,
  typeRowKey,
  columnRowKey,
  type ExplorerRow,
  type FolderId,
} from "./rows";
import { groupSources, type ExplorerSource } from "./sources";
import {
  closedGroupKey,
  folderExpansionKey,
  schemaExpansionKey,
  toggled,
  withKeys,
  type ExpansionState,
} from "./treeState";

const ALL_FOLDERS: readonly FolderId[] = ["tables", "views", "materialized", "routines", "types"];
const RELATION_FOLDERS: readonly FolderId[] = ["tables", "views", "materialized"];

/** Opens or closes one row. */
export function toggleRow(expansion: ExpansionState, row: ExplorerRow, open: boolean): ExpansionState {
  switch (row.kind) {
    case "server":
      return { ...expansion, sources: toggled(expansion.sources, closedGroupKey(row.key), !open) };
    case "source":
      return { ...expansion, sources: toggled(expansion.sources, row.sourceId, open) };
    case "database":
      return { ...expansion, databases: toggled(expansion.databases, row.sourceId, open) };
    case "schema":
      return { ...expansion, schemas: toggled(expansion.schemas, schemaExpansionKey(row.sourceId, row.schema ?? ""), open) };
    case "folder":
      return {
        ...expansion,
        folders: toggled(expansion.folders, folderExpansionKey(row.sourceId, row.schema ?? "", row.folder ?? "tables"), open),
      };
    case "table":
      return { ...expansion, tables: toggled(expansion.tables, row.key, open) };
    default:
      return expansion;
  }
}

function everything(sourceId: string, catalog: SchemaInfo): { schemas: string[]; folders: string[]; tables: string[] } {
  const groups = catalogGroups(catalog);
  return {
    schemas: groups.schemas.map((schema) => schemaExpansionKey(sourceId, schema)),
    folders: groups.schemas.flatMap((schema) => ALL_FOLDERS.map((folder) => folderExpansionKey(sourceId, schema, folder))),
    tables: catalog.tables.map((table) => tableRowKey(sourceId, table.schema, table.name)),
  };
}

/**
 * The first sight of a source's catalog: its database and the schemas of its
 * search path open with their relation folders; a source marked by Expand all
 * opens everything; the connected source's own row opens too.
 */
export function initializeSource(
  expansion: ExpansionState,
  sourceId: string,
  catalog: SchemaInfo,
  how: { expandAll: boolean; connected: boolean },
): ExpansionState {
  const next: ExpansionState = {
    ...expansion,
    initialized: withKeys(expansion.initialized, [sourceId]),
    databases: withKeys(expansion.databases, [sourceId]),
    sources: how.connected ? withKeys(expansion.sources, [sourceId]) : expansion.sources,
  };
  if (how.expandAll) {
    const all = everything(sourceId, catalog);
    return {
      ...next,
      schemas: withKeys(next.schemas, all.schemas),
      folders: withKeys(next.folders, all.folders),
      tables: withKeys(next.tables, all.tables),
    };
  }
  const known = new Set(catalogGroups(catalog).schemas);
  const path = (catalog.searchPath ?? []).filter((schema) => known.has(schema));
  return {
    ...next,
    schemas: withKeys(next.schemas, path.map((schema) => schemaExpansionKey(sourceId, schema))),
    folders: withKeys(
      next.folders,
      path.flatMap((schema) => RELATION_FOLDERS.map((folder) => folderExpansionKey(sourceId, schema, folder))),
    ),
  };
}

/** Every source and database open, and every schema, folder and table of the cached catalogs. */
export function expandAll(
  expansion: ExpansionState,
  sources: readonly ExplorerSource[],
  catalogs: Readonly<Record<string, SchemaInfo | undefined>>,
): ExpansionState {
  const ids = sources.map((source) => source.id);
  const schemas: string[] = [];
  const folders: string[] = [];
  const tables: string[] = [];
  for (const id of ids) {
    const catalog = catalogs[id];
    if (!catalog) continue;
    const all = everything(id, catalog);
    schemas.push(...all.schemas);
    folders.push(...all.folders);
    tables.push(...all.tables);
  }
  const closedGroups = [...expansion.sources].filter((key) => key.startsWith("closed:"));
  return {
    ...expansion,
    sources: withKeys(expansion.sources, ids, closedGroups),
    databases: withKeys(expansion.databases, ids),
    schemas: withKeys(expansion.schemas, schemas),
    folders: withKeys(expansion.folders, folders),
    tables: withKeys(expansion.tables, tables),
  };
}

/** Every set emptied and every server group closed; what was seen and selected stays. */
export function collapseAll(expansion: ExpansionState, sources: readonly ExplorerSource[]): ExpansionState {
  const groups = groupSources(sources, true).flatMap((entry) => (entry.kind === "group" ? [closedGroupKey(entry.group.key)] : []));
  return {
    ...expansion,
    sources: new Set(groups),
    databases: new Set(),
    schemas: new Set(),
    folders: new Set(),
    tables: new Set(),
  };
}

/** Opens the server group of the connected source when it is closed. */
export function openConnectedGroup(
  expansion: ExpansionState,
  sources: readonly ExplorerSource[],
  byServer: boolean,
): ExpansionState {
  if (!byServer) return expansion;
  for (const entry of groupSources(sources, true)) {
    if (entry.kind !== "group" || !entry.group.members.some((member) => member.active)) continue;
    const closed = closedGroupKey(entry.group.key);
    if (expansion.sources.has(closed)) return { ...expansion, sources: withKeys(expansion.sources, [], [closed]) };
  }
  return expansion;
}

/** A request from navigation to show one object's node. */
export interface RevealRequest {
  requestId: string | number;
  sourceId: string;
  schema: string;
  table?: string | null;
  column?: string | null;
  routine?: { name: string; arguments: string } | null;
  type?: string | null;
}

export interface RevealResult {
  expansion: ExpansionState;
  /** The revealed row's key. */
  key: string;
}

/**
 * Opens everything above the requested node and selects it; nothing when the
 * source, its catalog, the schema or the object is unknown.
 */
export function reveal(
  expansion: ExpansionState,
  request: RevealRequest,
  sources: readonly ExplorerSource[],
  catalogs: Readonly<Record<string, SchemaInfo | undefined>>,
  byServer: boolean,
): RevealResult | null {
  const source = sources.find((entry) => entry.id === request.sourceId);
  const catalog = catalogs[request.sourceId];
  if (!source || !catalog) return null;
  const { schema } = request;
  if (!catalogGroups(catalog).schemas.includes(schema)) return null;
  const group = byServer
    ? groupSources(sources, true).find((entry) => entry.kind === "group" && entry.group.members.some((m) => m.id === source.id))
    : undefined;
  const serverKey = group?.kind === "group" ? group.group.key : null;
  const schemaParent = serverKey ? source.key : databaseKey(source.key);
  const schemaKey = schemaRowKey(schemaParent, schema);

  let folder: FolderId | null = null;
  let key = schemaKey;
  const chain: string[] = [];
  const tables: string[] = [];
  if (request.table) {
    const table = catalog.tables.find((entry) => entry.schema === schema && entry.name === request.table);
    if (!table) return null;
    folder = relationFolder(table.kind);
    const tableKeyText = tableRowKey(source.id, schema, table.name);
    key = tableKeyText;
    if (request.column) {
      if (!table.columns.some((column) => column.name === request.column)) return null;
      key = columnRowKey(source.id, schema, table.name, request.column);
      chain.push(key);
      tables.push(tableKeyText);
    }
    chain.push(tableKeyText);
  } else if (request.routine) {
    const { name, arguments: args } = request.routine;
    if (!(catalog.routines ?? []).some((r) => r.schema === schema && r.name === name && r.arguments === args)) return null;
    folder = "routines";
    key = routineRowKey(source.id, schema, name, args);
    chain.push(key);
  } else if (request.type) {
    if (!(catalog.types ?? []).some((t) => t.schema === schema && t.name === request.type)) return null;
    folder = "types";
    key = typeRowKey(source.id, schema, request.type);
    chain.push(key);
  }
  if (folder) chain.push(folderRowKey(schemaKey, folder));
  chain.push(schemaKey);
  if (!serverKey) chain.push(databaseKey(source.key));
  chain.push(source.key);
  if (serverKey) chain.push(serverKey);

  return {
    key,
    expansion: {
      ...expansion,
      sources: withKeys(expansion.sources, [source.id], serverKey ? [closedGroupKey(serverKey)] : []),
      databases: withKeys(expansion.databases, [source.id]),
      schemas: withKeys(expansion.schemas, [schemaExpansionKey(source.id, schema)]),
      folders: folder ? withKeys(expansion.folders, [folderExpansionKey(source.id, schema, folder)]) : expansion.folders,
      tables: withKeys(expansion.tables, tables),
      selection: [...new Set(chain)],
    },
  };
}
