// The slice of the catalog an AI request carries: the tables its SQL names (read with the SQL parser, so this stays
// out of the first render's chunk) and those its request names, within the request's budget.
import { catalogIndex, type SchemaInfo, type TableInfo } from "../sql/catalog";
import { tableDetailsLoaded } from "../sql/partialCatalog";
import { splitStatementsText } from "../sql/split";
import { analyzeStatement } from "../sql/structure";
import { sqlEditorState } from "../sql/syntax";
import {
  CHAT_BUDGET,
  CONTEXT_PARSE_BYTES,
  INLINE_BUDGET,
  INLINE_MAX_DOCUMENT,
  INLINE_PREFIX_BYTES,
  INLINE_STATEMENT_REACH,
  INLINE_SUFFIX_BYTES,
  MAX_CONTEXT_FOREIGN_KEYS,
  MAX_CONTEXT_TABLES,
  cutToBytes,
  utf8Bytes,
  type ContextBudget,
  type InlineRequest,
  type SchemaContext,
} from "./aiContext";

const jsonBytes = (value: unknown) => utf8Bytes(JSON.stringify(value));

function requestWords(request: string): { exact: Set<string>; parts: Set<string> } {
  const exact = new Set(request.toLowerCase().match(/[\p{L}\p{N}_]+/gu) ?? []);
  const parts = new Set(exact);
  for (const word of exact) for (const part of word.split("_")) if (part) parts.add(part);
  return { exact, parts };
}

/** A table the request names: its whole name, or every word of it (a plural "s" may be dropped). */
function namedByRequest(table: TableInfo, words: { exact: Set<string>; parts: Set<string> }): boolean {
  const name = table.name.toLowerCase();
  if (words.exact.has(name)) return true;
  const pieces = name.replaceAll("_", " ").split(/\s+/).filter(Boolean);
  return (
    pieces.length > 0 &&
    pieces.every((piece) => words.parts.has(piece) || (piece.length > 3 && piece.endsWith("s") && words.parts.has(piece.slice(0, -1))))
  );
}

function referencedTables(sql: string, info: SchemaInfo): TableInfo[] {
  const text = cutToBytes(sql, CONTEXT_PARSE_BYTES);
  if (!text.trim()) return [];
  const index = catalogIndex(info);
  const state = sqlEditorState(text);
  const found: TableInfo[] = [];
  for (const range of splitStatementsText(text)) {
    const analysis = analyzeStatement(state, range.from, index, range);
    for (const scope of analysis.scopes) for (const relation of scope.relations) if (relation.table) found.push(relation.table);
  }
  return found;
}

const keyOf = (schema: string, name: string) => JSON.stringify([schema, name]);

/** The tables and foreign keys relevant to the SQL and the request, within the budget. */
export function selectSchemaContext(
  sql: string,
  info: SchemaInfo | null | undefined,
  connectionId: string | null,
  request = "",
  budget: ContextBudget = CHAT_BUDGET,
): SchemaContext {
  const searchPath = [...(info?.searchPath ?? [])];
  if (!info || info.catalog?.stale) return { tables: [], foreignKeys: [], searchPath, connectionId };
  const words = requestWords(request);
  const candidates: TableInfo[] = [...referencedTables(sql, info)];
  if (request) for (const table of info.tables) if (namedByRequest(table, words)) candidates.push(table);
  const byKey = new Map(info.tables.map((table) => [keyOf(table.schema, table.name), table]));
  const foreignKeys = info.foreignKeys ?? [];
  if (candidates.length > 0) {
    const chosen = new Set(candidates.map((table) => keyOf(table.schema, table.name)));
    for (const key of foreignKeys) {
      const own = keyOf(key.schema, key.table);
      const referenced = keyOf(key.referencedSchema, key.referencedTable);
      if (!chosen.has(own) && !chosen.has(referenced)) continue;
      for (const tableKey of [own, referenced]) {
        const table = byKey.get(tableKey);
        if (table) candidates.push(table);
      }
    }
  } else {
    const position = new Map(searchPath.map((schema, index) => [schema, index] as const));
    const onPath = info.tables.filter((table) => position.has(table.schema));
    onPath.sort((a, b) => (position.get(a.schema) ?? 0) - (position.get(b.schema) ?? 0) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    candidates.push(...onPath);
  }

  const context: SchemaContext = { tables: [], foreignKeys: [], searchPath, connectionId };
  const taken = new Set<string>();
  let columns = 0;
  let size = jsonBytes(context);
  for (const table of candidates) {
    if (context.tables.length >= MAX_CONTEXT_TABLES) break;
    const key = keyOf(table.schema, table.name);
    if (taken.has(key) || !tableDetailsLoaded(info, table) || table.columns.length === 0) continue;
    if (columns + table.columns.length > budget.columns) continue;
    const grown = size + jsonBytes(table) + (context.tables.length > 0 ? 1 : 0);
    if (grown > budget.bytes) continue;
    taken.add(key);
    context.tables.push(table);
    columns += table.columns.length;
    size = grown;
  }

  const columnsOf = new Map(context.tables.map((table) => [keyOf(table.schema, table.name), new Set(table.columns.map((c) => c.name))]));
  for (const key of foreignKeys) {
    if (context.foreignKeys.length >= MAX_CONTEXT_FOREIGN_KEYS) break;
    const own = columnsOf.get(keyOf(key.schema, key.table));
    const referenced = columnsOf.get(keyOf(key.referencedSchema, key.referencedTable));
    if (!own || !referenced || key.columns.length === 0 || key.columns.length !== key.referencedColumns.length) continue;
    if (!key.columns.every((c) => own.has(c)) || !key.referencedColumns.every((c) => referenced.has(c))) continue;
    const grown = size + jsonBytes(key) + (context.foreignKeys.length > 0 ? 1 : 0);
    if (grown > budget.bytes) continue;
    context.foreignKeys.push(key);
    size = grown;
  }
  return context;
}

/** The text around the caret and the tables of its statement; nothing when there is nothing to complete. */
export function inlineCompletionContext(
  document: string,
  caret: number,
  info: SchemaInfo | null | undefined,
  connectionId: string | null,
): InlineRequest | null {
  if (!Number.isInteger(caret) || caret < 0 || caret > document.length || document.length > INLINE_MAX_DOCUMENT) return null;
  const before = document.charCodeAt(caret - 1);
  const after = document.charCodeAt(caret);
  if (before >= 0xd800 && before <= 0xdbff && after >= 0xdc00 && after <= 0xdfff) return null;
  const prefix = cutToBytes(document.slice(0, caret), INLINE_PREFIX_BYTES, true);
  if (!prefix.trim()) return null;
  const suffix = cutToBytes(document.slice(caret), INLINE_SUFFIX_BYTES);
  const ranges = splitStatementsText(document);
  const statement =
    ranges.find((range) => range.from <= caret && caret <= range.to) ??
    [...ranges].reverse().find((range) => range.to <= caret && !document.slice(range.to, caret).trim());
  const sql = statement ? document.slice(statement.from, Math.min(statement.to, caret + INLINE_STATEMENT_REACH)) : "";
  const context = selectSchemaContext(sql, info, connectionId, "", INLINE_BUDGET);
  return { prefix, suffix, ...context };
}
