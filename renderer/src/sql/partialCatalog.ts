// A catalog loaded in parts: which table and schema details a statement needs, asking for them, merging them in.
import { tableKey, type SchemaInfo } from "./catalog";

export interface CatalogRelation {
  schema: string;
  name: string;
}

export interface DetailRequest {
  mode: "details";
  tables: CatalogRelation[];
  schemas: string[];
}

export const MAX_DETAIL_TABLES = 32;
export const MAX_DETAIL_SCHEMAS = 16;
export const MAX_DETAIL_SQL = 1_000_000;

/** The catalog was loaded whole (or has no record of being partial). */
export function catalogComplete(info: SchemaInfo): boolean {
  return !info.catalog || info.catalog.complete !== false;
}

export function tableDetailsLoaded(info: SchemaInfo, relation: CatalogRelation): boolean {
  return catalogComplete(info) || (info.catalog?.loadedTables ?? []).includes(tableKey(relation.schema, relation.name));
}

export function schemaDetailsLoaded(info: SchemaInfo, schema: string): boolean {
  return catalogComplete(info) || (info.catalog?.loadedSchemas ?? []).includes(schema);
}

export { markCatalogStale } from "./catalog";

export function catalogDetailRequest(
  info: SchemaInfo,
  relations: CatalogRelation[],
  schemas: string[],
): DetailRequest | null {
  if (catalogComplete(info)) return null;
  const tables: CatalogRelation[] = [];
  const seen = new Set<string>();
  for (const r of relations) {
    const key = tableKey(r.schema, r.name);
    if (seen.has(key) || tableDetailsLoaded(info, r)) continue;
    seen.add(key);
    if (tables.length < MAX_DETAIL_TABLES) tables.push({ schema: r.schema, name: r.name });
  }
  const wanted = [...new Set(schemas)].filter((s) => !schemaDetailsLoaded(info, s)).slice(0, MAX_DETAIL_SCHEMAS);
  if (tables.length === 0 && wanted.length === 0) return null;
  return { mode: "details", tables, schemas: wanted };
}

export function mergeCatalogDetails(base: SchemaInfo, details: SchemaInfo): SchemaInfo {
  if (catalogComplete(details)) return details;
  const loadedTables = new Set(details.catalog?.loadedTables ?? []);
  const loadedSchemas = new Set(details.catalog?.loadedSchemas ?? []);
  const replies = new Map(details.tables.map((t) => [tableKey(t.schema, t.name), t]));
  const tables = [];
  const kept = new Set<string>();
  for (const table of base.tables) {
    const key = tableKey(table.schema, table.name);
    const reply = replies.get(key);
    if (reply) tables.push(reply);
    else if (!loadedTables.has(key)) tables.push(table);
    kept.add(key);
  }
  for (const table of details.tables) if (!kept.has(tableKey(table.schema, table.name))) tables.push(table);
  const bySchema = <T extends { schema: string }>(mine: T[] | undefined, theirs: T[] | undefined) => [
    ...(mine ?? []).filter((x) => !loadedSchemas.has(x.schema)),
    ...(theirs ?? []).filter((x) => loadedSchemas.has(x.schema)),
  ];
  const union = (a: string[] | undefined, b: Set<string>) => [...new Set([...(a ?? []), ...b])];
  return {
    ...base,
    tables,
    routines: bySchema(base.routines, details.routines),
    types: bySchema(base.types, details.types),
    foreignKeys: [
      ...(base.foreignKeys ?? []).filter((fk) => !loadedTables.has(tableKey(fk.schema, fk.table))),
      ...(details.foreignKeys ?? []).filter((fk) => loadedTables.has(tableKey(fk.schema, fk.table))),
    ],
    catalog: {
      complete: base.catalog?.complete ?? true,
      stale: base.catalog?.stale ?? false,
      loadedTables: union(base.catalog?.loadedTables, loadedTables),
      loadedSchemas: union(base.catalog?.loadedSchemas, loadedSchemas),
    },
  };
}
