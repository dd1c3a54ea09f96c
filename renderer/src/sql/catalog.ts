// The loaded catalog of a data source, indexed for SQL intelligence.

export interface ColumnInfo {
  name: string;
  dataType: string;
  primaryKey?: boolean;
  nullable?: boolean;
}

export interface TableInfo {
  schema: string;
  name: string;
  kind: string;
  columns: ColumnInfo[];
}

export interface RoutineInfo {
  schema: string;
  name: string;
  kind: string;
  arguments: string;
  returnType: string;
}

export interface DatabaseTypeInfo {
  schema: string;
  name: string;
  kind: string;
  values?: string[];
}

export interface ForeignKeyInfo {
  schema: string;
  table: string;
  columns: string[];
  referencedSchema: string;
  referencedTable: string;
  referencedColumns: string[];
}

export interface CatalogState {
  complete: boolean;
  loadedTables: string[];
  loadedSchemas: string[];
  stale: boolean;
}

export interface SchemaInfo {
  catalog?: Partial<CatalogState> | null;
  schemas: string[];
  searchPath?: string[];
  tables: TableInfo[];
  routines?: RoutineInfo[];
  types?: DatabaseTypeInfo[];
  foreignKeys?: ForeignKeyInfo[];
}

export interface CatalogIndex {
  metadata: SchemaInfo | null;
  tablesBySchema: Map<string, TableInfo[]>;
  routinesByName: Map<string, RoutineInfo[]>;
  tables: Map<string, TableInfo>;
  searchPath: string[];
  schemas: string[];
}

// eslint-disable-next-line no-control-regex
const PLAIN = /^[^"\\\u0000-\u001f\ud800-\udfff]*$/;

/** JSON text of [schema, name]; built directly for the usual names that need no escaping. */
/** The catalog shown at once but reloaded before it is trusted. */
export function markCatalogStale(info: SchemaInfo): SchemaInfo {
  const state: CatalogState = {
    complete: info.catalog?.complete ?? true,
    loadedTables: info.catalog?.loadedTables ?? [],
    loadedSchemas: info.catalog?.loadedSchemas ?? [],
    stale: true,
  };
  return { ...info, catalog: state };
}

export function tableKey(schema: string, name: string): string {
  return PLAIN.test(schema) && PLAIN.test(name) ? `["${schema}","${name}"]` : JSON.stringify([schema, name]);
}

const indexes = new WeakMap<SchemaInfo, CatalogIndex>();

/** The index of a catalog; a catalog is never changed in place, so its index is built once. */
export function catalogIndex(info: SchemaInfo | null | undefined): CatalogIndex {
  if (!info) return buildIndex(null);
  let index = indexes.get(info);
  if (!index) {
    index = buildIndex(info);
    indexes.set(info, index);
  }
  return index;
}

function buildIndex(info: SchemaInfo | null): CatalogIndex {
  const tablesBySchema = new Map<string, TableInfo[]>();
  const tables = new Map<string, TableInfo>();
  const routinesByName = new Map<string, RoutineInfo[]>();
  const schemas = new Set<string>();
  for (const table of info?.tables ?? []) {
    const list = tablesBySchema.get(table.schema);
    if (list) list.push(table);
    else tablesBySchema.set(table.schema, [table]);
    tables.set(tableKey(table.schema, table.name), table);
  }
  for (const routine of info?.routines ?? []) {
    const list = routinesByName.get(routine.name);
    if (list) list.push(routine);
    else routinesByName.set(routine.name, [routine]);
    schemas.add(routine.schema);
  }
  for (const schema of info?.schemas ?? []) schemas.add(schema);
  for (const type of info?.types ?? []) schemas.add(type.schema);
  return {
    metadata: info ?? null,
    tablesBySchema,
    routinesByName,
    tables,
    searchPath: info?.searchPath ?? [],
    schemas: [...schemas],
  };
}

/** The search path with pg_catalog first when the path does not name it. */
export function effectiveSearchPath(catalog: CatalogIndex): string[] {
  return catalog.searchPath.includes("pg_catalog") ? catalog.searchPath : ["pg_catalog", ...catalog.searchPath];
}

/** A table by name on the search path (the first schema that has it). */
export function searchPathTable(catalog: CatalogIndex, name: string): TableInfo | undefined {
  for (const schema of catalog.searchPath) {
    const table = catalog.tables.get(tableKey(schema, name));
    if (table) return table;
  }
  return undefined;
}
