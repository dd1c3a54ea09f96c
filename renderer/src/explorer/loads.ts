// What the explorer asks the data-source controller to load: stale catalogs and missing details.
import type { SchemaInfo } from "../sql/catalog";
import { catalogDetailRequest, type CatalogRelation, type DetailRequest } from "../sql/partialCatalog";
import { tableOfRowKey, tableRowKey } from "./rows";
import { groupSources, SESSION_SOURCE_ID, type ExplorerSource } from "./sources";
import { schemaExpansionKey, type ExpansionState } from "./treeState";

export type CatalogWork =
  | { kind: "reload"; sourceId: string }
  | { kind: "details"; sourceId: string; request: DetailRequest };

/** A detail load in progress, as the data-source controller records it. */
export interface CatalogLoad {
  sourceId: string;
  request: { mode: string; tables?: CatalogRelation[]; schemas?: string[] };
}

function schemasOf(sourceId: string, keys: ReadonlySet<string>): string[] {
  const prefix = `${sourceId}:`;
  const schemas: string[] = [];
  for (const key of keys) if (key.startsWith(prefix)) schemas.push(key.slice(prefix.length));
  return schemas;
}

function tablesOf(sourceId: string, keys: ReadonlySet<string>): CatalogRelation[] {
  const tables: CatalogRelation[] = [];
  for (const key of keys) {
    const table = tableOfRowKey(sourceId, key);
    if (table) tables.push(table);
  }
  return tables;
}

/**
 * For every open source whose schemas show: a stale catalog is reloaded (not
 * the session's own), a partial one gets the details of its open tables and
 * schemas that it still lacks.
 */
export function pendingCatalogWork(
  sources: readonly ExplorerSource[],
  catalogs: Readonly<Record<string, SchemaInfo | undefined>>,
  expansion: ExpansionState,
  byServer: boolean,
): CatalogWork[] {
  const grouped = new Set<string>();
  for (const entry of groupSources(sources, byServer)) {
    if (entry.kind === "group") for (const member of entry.group.members) grouped.add(member.id);
  }
  const work: CatalogWork[] = [];
  for (const source of sources) {
    const catalog = catalogs[source.id];
    if (!catalog || !expansion.sources.has(source.id)) continue;
    if (!grouped.has(source.id) && !expansion.databases.has(source.id)) continue;
    if (catalog.catalog?.stale) {
      if (source.id !== SESSION_SOURCE_ID) work.push({ kind: "reload", sourceId: source.id });
      continue;
    }
    const request = catalogDetailRequest(catalog, tablesOf(source.id, expansion.tables), schemasOf(source.id, expansion.schemas));
    if (request) work.push({ kind: "details", sourceId: source.id, request });
  }
  return work;
}

/** The table rows and schemas whose details are loading. */
export function detailLoads(loading: Readonly<Record<string, CatalogLoad>>): { tables: Set<string>; schemas: Set<string> } {
  const tables = new Set<string>();
  const schemas = new Set<string>();
  for (const { sourceId, request } of Object.values(loading)) {
    if (request.mode !== "details") continue;
    for (const table of request.tables ?? []) tables.add(tableRowKey(sourceId, table.schema, table.name));
    for (const schema of request.schemas ?? []) schemas.add(schemaExpansionKey(sourceId, schema));
  }
  return { tables, schemas };
}
