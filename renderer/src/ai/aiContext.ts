// What an AI request may carry: byte-bounded text, a small slice of the catalog, a redacted error, and the editor
// range a proposal replaces with its line-by-line review.
import { catalogIndex, type ForeignKeyInfo, type SchemaInfo, type TableInfo } from "../sql/catalog";
import { tableDetailsLoaded } from "../sql/partialCatalog";
import { splitStatementsText } from "../sql/split";
import { analyzeStatement } from "../sql/structure";
import { sqlEditorState } from "../sql/syntax";
import { cutUnits } from "../text/wholeCharacters";

export interface SchemaContext {
  tables: TableInfo[];
  foreignKeys: ForeignKeyInfo[];
  searchPath: string[];
  connectionId: string | null;
}

export interface InlineRequest extends SchemaContext {
  prefix: string;
  suffix: string;
}

export interface ContextBudget {
  columns: number;
  bytes: number;
}

export const CHAT_BUDGET: ContextBudget = { columns: 160, bytes: 16_000 };
export const INLINE_BUDGET: ContextBudget = { columns: 80, bytes: 6_000 };
export const CONTEXT_PARSE_BYTES = 48_000;
export const MAX_CONTEXT_TABLES = 8;
export const MAX_CONTEXT_FOREIGN_KEYS = 64;
export const INLINE_MAX_DOCUMENT = 100_000;
export const INLINE_PREFIX_BYTES = 4_000;
export const INLINE_SUFFIX_BYTES = 1_000;
export const INLINE_STATEMENT_REACH = 2_000;
export const ERROR_CONTEXT_UNITS = 1_600;
export const MAX_DIFF_CELLS = 250_000;

export const SELECTION_CHANGED = "The editor selection changed. Select SQL again.";
export const DOCUMENT_CHANGED = "The original SQL document changed. Open the suggestion in a new console or generate it again.";
export const REVIEW_STALE = "The SQL changed since this review was created. Generate a new suggestion.";

/** The editor range a proposal will replace, with the whole text it was captured from. */
export interface EditorTarget {
  tabId: string;
  document: string;
  from: number;
  to: number;
}

export interface ProposalChange {
  id: string;
  from: number;
  to: number;
  firstLine: number;
  /** The replaced lines as one text (each line keeps its line feed). */
  before: string;
  /** The new lines as one text. */
  after: string;
}

/** The UTF-8 size of one code point. */
function pointBytes(code: number): number {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

/** The UTF-8 size of a text; a lone surrogate counts as the replacement character. */
export function utf8Bytes(text: string): number {
  let bytes = 0;
  for (let index = 0; index < text.length; index += 1) {
    const code = text.codePointAt(index) ?? 0;
    if (code > 0xffff) index += 1;
    bytes += pointBytes(code);
  }
  return bytes;
}

/** The longest run of whole characters from the start (or the end) within `maxBytes` of UTF-8. */
export function cutToBytes(text: string, maxBytes: number, fromEnd = false): string {
  if (text.length * 3 <= maxBytes) return text;
  let bytes = 0;
  if (!fromEnd) {
    let index = 0;
    while (index < text.length) {
      const code = text.codePointAt(index) ?? 0;
      const size = pointBytes(code);
      if (bytes + size > maxBytes) break;
      bytes += size;
      index += code > 0xffff ? 2 : 1;
    }
    return text.slice(0, index);
  }
  let start = text.length;
  while (start > 0) {
    const low = text.charCodeAt(start - 1);
    const pair = start > 1 && low >= 0xdc00 && low <= 0xdfff && text.charCodeAt(start - 2) >= 0xd800 && text.charCodeAt(start - 2) <= 0xdbff;
    const size = pair ? 4 : pointBytes(low);
    if (bytes + size > maxBytes) break;
    bytes += size;
    start -= pair ? 2 : 1;
  }
  return text.slice(start);
}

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

const KEYED_SECRET =
  /(sslpassword|password|passphrase|token|secret|api_key|api-key|apikey|authorization)(\s*[=:]\s*)('(?:[^']|'')*'|"(?:[^"]|"")*"|[^\s;&]+)/gi;

/** The error as the AI may see it: connection URLs, keyed secrets and quoted values removed. */
export function aiErrorContext(error: { message?: string | null; code?: string | null } | null | undefined): string | null {
  if (!error?.message) return null;
  let text = error.message
    .replace(/postgres(?:ql)?:\/\/\S*/gi, "[connection URL omitted]")
    .replace(KEYED_SECRET, (_match, key: string, separator: string) => `${key}${separator}[omitted]`)
    .replace(/'(?:[^']|'')*'|"(?:[^"]|"")*"/g, "[quoted value omitted]")
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, "");
  text = cutUnits(text, ERROR_CONTEXT_UNITS);
  return error.code && /^[A-Z0-9]{5}$/.test(error.code) ? `SQLSTATE ${error.code}\n${text}` : text;
}

/** The selection, or the whole text when nothing is selected; throws a sentence for a range outside the text. */
export function captureEditorTarget(tabId: string, document: string, selection: { from: number; to: number } | null | undefined): EditorTarget {
  const range = selection && selection.from !== selection.to ? selection : { from: 0, to: document.length };
  const { from, to } = range;
  if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || to < from || to > document.length) {
    throw new Error(SELECTION_CHANGED);
  }
  return { tabId, document, from, to };
}

/** The document with the captured range replaced, while the tab and its text are still the captured ones. */
export function applyToCapturedTarget(target: EditorTarget, tabId: string, document: string, replacement: string): string {
  if (target.tabId !== tabId || target.document !== document) throw new Error(DOCUMENT_CHANGED);
  return document.slice(0, target.from) + replacement + document.slice(target.to);
}

function splitLines(text: string): string[] {
  if (!text) return [];
  const lines = text.split("\n").map((line) => `${line}\n`);
  const last = lines.length - 1;
  lines[last] = lines[last].slice(0, -1);
  if (!lines[last]) lines.pop();
  return lines;
}

/** The line-by-line changes that turn `before` into `after`. */
export function proposalChanges(before: string, after: string): ProposalChange[] {
  if (before === after) return [];
  const oldLines = splitLines(before);
  const newLines = splitLines(after);
  let lead = 0;
  while (lead < oldLines.length && lead < newLines.length && oldLines[lead] === newLines[lead]) lead += 1;
  let trail = 0;
  while (
    trail < oldLines.length - lead &&
    trail < newLines.length - lead &&
    oldLines[oldLines.length - 1 - trail] === newLines[newLines.length - 1 - trail]
  ) {
    trail += 1;
  }
  const oldMiddle = oldLines.slice(lead, oldLines.length - trail);
  const newMiddle = newLines.slice(lead, newLines.length - trail);
  const start = oldLines.slice(0, lead).reduce((sum, line) => sum + line.length, 0);
  const m = oldMiddle.length;
  const n = newMiddle.length;
  if ((m + 1) * (n + 1) > MAX_DIFF_CELLS) {
    const replaced = oldMiddle.join("");
    return [{ id: "change-0", from: start, to: start + replaced.length, firstLine: lead + 1, before: replaced, after: newMiddle.join("") }];
  }
  // common[i * (n + 1) + j]: the longest common subsequence of oldMiddle[i..] and newMiddle[j..].
  const width = n + 1;
  const common = new Int32Array((m + 1) * width);
  for (let i = m - 1; i >= 0; i -= 1) {
    for (let j = n - 1; j >= 0; j -= 1) {
      common[i * width + j] =
        oldMiddle[i] === newMiddle[j] ? common[(i + 1) * width + j + 1] + 1 : Math.max(common[(i + 1) * width + j], common[i * width + j + 1]);
    }
  }
  const changes: ProposalChange[] = [];
  let open: ProposalChange | null = null;
  const close = () => {
    if (open) changes.push(open);
    open = null;
  };
  let offset = start;
  let i = 0;
  let j = 0;
  while (i < m || j < n) {
    if (i < m && j < n && oldMiddle[i] === newMiddle[j]) {
      close();
      offset += oldMiddle[i].length;
      i += 1;
      j += 1;
      continue;
    }
    const change: ProposalChange = open ?? { id: `change-${changes.length}`, from: offset, to: offset, firstLine: lead + i + 1, before: "", after: "" };
    open = change;
    if (j < n && (i >= m || common[i * width + j + 1] > common[(i + 1) * width + j])) {
      change.after += newMiddle[j];
      j += 1;
    } else {
      change.before += oldMiddle[i];
      change.to += oldMiddle[i].length;
      offset += oldMiddle[i].length;
      i += 1;
    }
  }
  close();
  return changes;
}

/** The text with the accepted changes applied and the others left as they were. */
export function applyProposalChanges(text: string, changes: readonly ProposalChange[], accepted: Iterable<string>): string {
  const chosen = new Set(accepted);
  let out = "";
  let position = 0;
  for (const change of changes) {
    const { from, to } = change;
    if (!Number.isInteger(from) || !Number.isInteger(to) || from < position || to < from || to > text.length) throw new Error(REVIEW_STALE);
    if (text.slice(from, to) !== change.before) throw new Error(REVIEW_STALE);
    out += text.slice(position, from) + (chosen.has(change.id) ? change.after : change.before);
    position = to;
  }
  return out + text.slice(position);
}
