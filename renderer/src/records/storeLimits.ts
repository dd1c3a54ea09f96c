// The limits the native workspace store keeps for a saved project, kept by the window before it asks to save: the
// store refuses the whole workspace past any of them, so one oversized part would make every later autosave fail.
// The numbers are the store's own (src/workspace); storeLimits.test.ts reads them from there.

import type { SchemaInfo } from "../sql/catalog";
import { includesControlCharacter, utf8Length } from "../text/storedText";
import type { ProjectSchemaCache } from "./workspaceRecords";

/** Tabs of one project. The window counts every tab it shows, so a saved project never holds more. */
export const MAX_PROJECT_TABS = 256;
export const TAB_LIMIT_REACHED = "A project may contain at most 256 SQL tabs.";

/** The SQL of one tab, in UTF-8 bytes. */
export const MAX_TAB_SQL_BYTES = 2 * 1024 * 1024;
export const TAB_SQL_TOO_LARGE = "A SQL tab holds at most 2 MiB of text. The text was not added.";

/** The SQL of one run, in UTF-8 bytes: the native run refuses more, so the window refuses it before anything starts. */
export const MAX_RUN_SQL_BYTES = 2_000_000;
export const RUN_SQL_TOO_LARGE = "SQL must be smaller than 2 MB.";

/** A data source's cached catalog: counts, text sizes and its compact JSON form. */
export const MAX_CACHE_TARGET_BYTES = 16_384;
export const MAX_CATALOG_SCHEMAS = 10_000; // also the search path
export const MAX_CATALOG_OBJECTS = 20_000; // tables, routines, foreign keys, types, values of one type
export const MAX_CATALOG_COLUMNS = 200_000;
export const MAX_CATALOG_NAME_BYTES = 512;
export const MAX_CATALOG_TYPE_BYTES = 4096;
export const MAX_ROUTINE_ARGUMENTS_BYTES = 32_768;
export const MAX_TYPE_KIND_BYTES = 64;
export const MAX_KEY_COLUMNS = 1600;
export const MAX_CACHED_CATALOG_BYTES = 8 * 1024 * 1024;

const TABLE_KINDS = new Set(["table", "view", "materialized view", "partitioned table", "foreign table"]);
const ROUTINE_KINDS = new Set(["function", "procedure", "aggregate", "window"]);

/** Whether the text fits `bytes` UTF-8 bytes; only texts that might not are encoded. */
function fitsBytes(text: string, bytes: number): boolean {
  if (text.length * 3 <= bytes) return true;
  return text.length <= bytes && utf8Length(text) <= bytes;
}

/** The sentence when a tab's text would pass the store's limit, else null. */
export function tabSqlRefusal(sql: string): string | null {
  return fitsBytes(sql, MAX_TAB_SQL_BYTES) ? null : TAB_SQL_TOO_LARGE;
}

/** The sentence when `sql` is too large to run, else null. */
export function runSqlRefusal(sql: string): string | null {
  return fitsBytes(sql, MAX_RUN_SQL_BYTES) ? null : RUN_SQL_TOO_LARGE;
}

/** The sentence when replacing `from`–`to` of a tab's text with `insert` would pass the limit, else null. */
export function replacementRefusal(text: string, span: { from: number; to: number }, insert: string): string | null {
  return tabSqlRefusal(text.slice(0, span.from) + insert + text.slice(span.to));
}

/** The sentence when the window cannot show one more tab holding `sql`, else null. */
export function newTabRefusal(tabs: readonly unknown[], sql = ""): string | null {
  if (tabs.length >= MAX_PROJECT_TABS) return TAB_LIMIT_REACHED;
  return tabSqlRefusal(sql);
}

const catalogText = (text: unknown, bytes: number) => typeof text === "string" && !text.includes("\0") && fitsBytes(text, bytes);
const name = (text: unknown) => catalogText(text, MAX_CATALOG_NAME_BYTES);
const filledName = (text: unknown) => text !== "" && name(text);

function countsWithin(schema: SchemaInfo): boolean {
  if (schema.schemas.length > MAX_CATALOG_SCHEMAS || (schema.searchPath?.length ?? 0) > MAX_CATALOG_SCHEMAS) return false;
  const lists = [schema.tables, schema.routines ?? [], schema.foreignKeys ?? [], schema.types ?? []];
  if (lists.some((list) => list.length > MAX_CATALOG_OBJECTS)) return false;
  let columns = 0;
  for (const table of schema.tables) columns += table.columns.length;
  return columns <= MAX_CATALOG_COLUMNS;
}

function entriesWithin(schema: SchemaInfo): boolean {
  return (
    schema.schemas.every(name) &&
    (schema.searchPath ?? []).every(name) &&
    schema.tables.every(
      (table) =>
        name(table.schema) && name(table.name) && TABLE_KINDS.has(table.kind) &&
        table.columns.every((column) => name(column.name) && catalogText(column.dataType, MAX_CATALOG_TYPE_BYTES)),
    ) &&
    (schema.routines ?? []).every(
      (routine) =>
        name(routine.schema) && name(routine.name) && catalogText(routine.arguments, MAX_ROUTINE_ARGUMENTS_BYTES) &&
        catalogText(routine.returnType, MAX_CATALOG_TYPE_BYTES) && (routine.kind == null || ROUTINE_KINDS.has(routine.kind)),
    ) &&
    (schema.foreignKeys ?? []).every(
      (key) =>
        filledName(key.schema) && filledName(key.table) && filledName(key.referencedSchema) && filledName(key.referencedTable) &&
        key.columns.length > 0 && key.columns.length <= MAX_KEY_COLUMNS && key.referencedColumns.length === key.columns.length &&
        key.columns.every(filledName) && key.referencedColumns.every(filledName),
    ) &&
    (schema.types ?? []).every(
      (type) =>
        name(type.schema) && name(type.name) && catalogText(type.kind, MAX_TYPE_KIND_BYTES) &&
        (type.values ?? []).length <= MAX_CATALOG_OBJECTS && (type.values ?? []).every(name),
    )
  );
}

function storable(entry: ProjectSchemaCache): boolean {
  const target = entry.target;
  if (target === "" || !fitsBytes(target, MAX_CACHE_TARGET_BYTES) || includesControlCharacter(target)) return false;
  if (!countsWithin(entry.schema) || !entriesWithin(entry.schema)) return false;
  return fitsBytes(JSON.stringify(entry), MAX_CACHED_CATALOG_BYTES);
}

// Catalogs are replaced, never changed in place, so an entry is judged once.
const judged = new WeakMap<ProjectSchemaCache, boolean>();

/** Whether the store keeps this cached catalog; one it would refuse stays in the window's memory only. */
export function catalogStorable(entry: ProjectSchemaCache): boolean {
  let verdict = judged.get(entry);
  if (verdict === undefined) {
    verdict = storable(entry);
    judged.set(entry, verdict);
  }
  return verdict;
}

/** The cached catalogs the project saves: all of them when each is within the store's limits. */
export function storableSchemaCache(cache: Record<string, ProjectSchemaCache>): Record<string, ProjectSchemaCache> {
  const entries = Object.entries(cache);
  if (entries.every(([, entry]) => catalogStorable(entry))) return cache;
  return Object.fromEntries(entries.filter(([, entry]) => catalogStorable(entry)));
}
