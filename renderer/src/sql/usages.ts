// Find Usages over open consoles, definition tabs and project SQL files, in steps.
import type { SchemaInfo } from "./catalog";
import { advanceSplit, startSplit, type StatementRange } from "./split";
import { statementParseTokens, symbolResolverFor, type SqlSymbol } from "./symbols";
import { lastAtOrBefore } from "../common/sortedSearch";

export interface UsageDocument {
  id: string;
  name: string;
  path?: string;
  sourceId: string | null;
  sql: string;
  kind?: "console" | "file" | "ddl";
  declarations?: { from: number; to: number }[];
  metadata?: SchemaInfo | null;
}

export interface SqlUsage {
  documentId: string;
  documentName: string;
  path?: string;
  sourceId: string | null;
  kind: "console" | "file" | "ddl";
  from: number;
  to: number;
  line: number;
  column: number;
  lineText: string;
  detail: string;
  ambiguous: boolean;
}

export interface UsageSearchResult {
  usages: SqlUsage[];
  searchedDocuments: number;
  skippedDocuments: number;
  truncated: boolean;
  warnings: string[];
  unsupportedReason?: string;
}

export interface UsageSearchRequest {
  documentId: string;
  sourceId: string | null;
  symbol: SqlSymbol;
}

export interface UsageLimits {
  maxDocuments: number;
  maxBytes: number;
  maxIdentifiers: number;
  maxUsages: number;
}

export const DEFAULT_USAGE_LIMITS: UsageLimits = {
  maxDocuments: 5_100,
  maxBytes: 67_108_864,
  maxIdentifiers: 250_000,
  maxUsages: 5_000,
};

export const UNSUPPORTED_SYMBOL = "This symbol has no supported local or source-bound catalog identity.";
export const USAGE_LIMIT_WARNING = "The reference result limit was reached.";
export const USAGE_SEARCH_CANCELED = "SQL usage search canceled.";
const parserUnfinished = (doc: UsageDocument) => `${doc.path ?? doc.name}: the SQL parser did not finish this document.`;
/** Identifiers resolved between two steps. */
export const IDENTIFIERS_PER_STEP = 128;
/** A step also ends early once it has run this long (slow statements, a cold start). */
export const STEP_BUDGET_MS = 10;
export const PROGRESS_INTERVAL_MS = 50;
/** Statement models kept while a document is searched in order (each is still built once). */
const MODELS_KEPT = 4;
/** Code units the statement splitter scans between two steps. */
const SPLIT_SLICE = 131_072;
/**
 * The longest statement parsed in one step, in code units (about a quarter of a second of parsing): a longer one,
 * such as a data dump's single INSERT, would hold the page, so it is left unparsed and the document reported.
 */
export const PARSED_STATEMENT_LIMIT = 262_144;
const EXCERPT_BEFORE = 80;
const EXCERPT_LENGTH = 240;

export function usageIdentity(symbol: SqlSymbol, local = !!symbol.range): string | null {
  if (local) return symbol.range ? JSON.stringify(["local", symbol.kind, symbol.range.from, symbol.range.to]) : null;
  if (symbol.kind === "table" && symbol.schema) return JSON.stringify(["table", symbol.schema, symbol.tableInfo?.name ?? symbol.name]);
  if (symbol.kind === "column" && symbol.schema && symbol.table) {
    return JSON.stringify(["column", symbol.schema, symbol.tableInfo?.name ?? symbol.table, symbol.columnInfo?.name ?? symbol.name]);
  }
  if (symbol.kind === "routine" && symbol.routineInfo) {
    const r = symbol.routineInfo;
    return JSON.stringify(["routine", symbol.schema, symbol.name, r.arguments, r.kind || "function"]);
  }
  if (symbol.kind === "type" && symbol.schema) return JSON.stringify(["type", symbol.schema, symbol.name]);
  return null;
}

function emptyResult(): UsageSearchResult {
  return { usages: [], searchedDocuments: 0, skippedDocuments: 0, truncated: false, warnings: [] };
}

/** A pause point between two bounded pieces of work. */
type Step = Record<string, never>;

function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  return starts;
}

function usageAt(doc: UsageDocument, starts: number[], from: number, to: number, symbols: SqlSymbol[], match: SqlSymbol): SqlUsage {
  const line = lastAtOrBefore(starts.length, from, (i) => starts[i]);
  const lineStart = starts[line];
  const next = starts[line + 1];
  const lineEnd = next === undefined ? doc.sql.length : doc.sql[next - 2] === "\r" ? next - 2 : next - 1;
  const start = Math.max(lineStart, from - EXCERPT_BEFORE);
  const end = Math.min(lineEnd, start + EXCERPT_LENGTH);
  const lineText = `${start > lineStart ? "…" : ""}${doc.sql.slice(start, end)}${end < lineEnd ? "…" : ""}`;
  return {
    documentId: doc.id,
    documentName: doc.name,
    path: doc.path,
    sourceId: doc.sourceId,
    kind: doc.kind ?? "console",
    from,
    to,
    line: line + 1,
    column: from - lineStart + 1,
    lineText,
    detail: match.detail || match.dataType || match.kind,
    ambiguous: symbols.length > 1,
  };
}

function* search(
  request: UsageSearchRequest,
  documents: UsageDocument[],
  limits: UsageLimits,
  result: UsageSearchResult,
): Generator<Step, void, undefined> {
  const searched = usageIdentity(request.symbol);
  const local = !!request.symbol.range;
  if (searched === null || (!local && request.sourceId === null)) {
    result.unsupportedReason = UNSUPPORTED_SYMBOL;
    return;
  }
  const seen = new Set<string>();
  let bytes = 0;
  let identifiers = 0;
  for (const doc of documents) {
    if (seen.has(doc.id) || doc.sourceId !== request.sourceId || (local && doc.id !== request.documentId)) {
      seen.add(doc.id);
      result.skippedDocuments++;
      continue;
    }
    seen.add(doc.id);
    const size = doc.sql.length * 2;
    if (result.searchedDocuments >= limits.maxDocuments || bytes + size > limits.maxBytes || identifiers >= limits.maxIdentifiers) {
      result.skippedDocuments++;
      result.truncated = true;
      continue;
    }
    bytes += size;
    yield {};
    result.searchedDocuments++;
    // Split in slices, then parse statement by statement as identifiers are reached, so that
    // no single step has to parse a whole large document.
    const scan = startSplit(doc.sql);
    while (!advanceSplit(scan, SPLIT_SLICE)) yield {};
    const statements: StatementRange[] = scan.ranges;
    const resolver = symbolResolverFor(doc.sql, statementParseTokens(doc.sql, statements), statements, doc.metadata ?? null, MODELS_KEPT);
    let starts: number[] | null = null;
    let stepStart = performance.now();
    let unparsed = false;
    for (const range of statements) {
      if (range.to - range.from > PARSED_STATEMENT_LIMIT) {
        if (!unparsed) result.warnings.push(parserUnfinished(doc));
        unparsed = true;
        result.truncated = true;
        continue;
      }
      for (const id of resolver.identifiersOf(range)) {
        if (identifiers >= limits.maxIdentifiers) {
          result.truncated = true;
          break;
        }
        identifiers++;
        if (identifiers % IDENTIFIERS_PER_STEP === 0 || performance.now() - stepStart > STEP_BUDGET_MS) {
          yield {};
          stepStart = performance.now();
        }
        if (doc.declarations?.some((d) => id.from < d.to && d.from < id.to)) continue;
        const own = request.symbol.range;
        if (local && own && own.from === id.from && own.to === id.to) continue;
        const symbols = resolver.resolve(id.from, id.to);
        const match = symbols.find(
          (s) => usageIdentity(s, local) === searched && (local || !(s.range && s.range.from === id.from && s.range.to === id.to)),
        );
        if (!match) continue;
        if (result.usages.length >= limits.maxUsages) {
          result.truncated = true;
          result.warnings.push(USAGE_LIMIT_WARNING);
          return;
        }
        starts ??= lineStarts(doc.sql);
        result.usages.push(usageAt(doc, starts, id.from, id.to, symbols, match));
      }
      if (identifiers >= limits.maxIdentifiers) break;
    }
  }
}

export function findUsagesNow(
  request: UsageSearchRequest,
  documents: UsageDocument[],
  limits: UsageLimits = DEFAULT_USAGE_LIMITS,
): UsageSearchResult {
  const result = emptyResult();
  const steps = search(request, documents, limits, result);
  while (!steps.next().done);
  return result;
}

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function copy(result: UsageSearchResult): UsageSearchResult {
  return { ...result, usages: [...result.usages], warnings: [...result.warnings] };
}

function canceled(): Error {
  return new DOMException(USAGE_SEARCH_CANCELED, "AbortError");
}

export async function findUsagesGradually(
  request: UsageSearchRequest,
  documents: UsageDocument[],
  options: { signal?: AbortSignal; onProgress?: (partial: UsageSearchResult) => void; limits?: UsageLimits } = {},
): Promise<UsageSearchResult> {
  const result = emptyResult();
  const steps = search(request, documents, options.limits ?? DEFAULT_USAGE_LIMITS, result);
  let reported = performance.now();
  for (;;) {
    if (options.signal?.aborted) throw canceled();
    if (steps.next().done) return result;
    if (performance.now() - reported >= PROGRESS_INTERVAL_MS) {
      reported = performance.now();
      options.onProgress?.(copy(result));
    }
    await pause();
  }
}

export function relocateUsage(
  request: UsageSearchRequest,
  document: UsageDocument,
  usage: SqlUsage,
  currentText: string,
): SqlUsage | undefined {
  const found = findUsagesNow(request, [document]).usages;
  if (currentText === document.sql) return found.find((u) => u.from === usage.from && u.to === usage.to);
  const same = (u: SqlUsage) => u.lineText === usage.lineText && u.column === usage.column;
  if (found.filter(same).length !== 1) return undefined;
  const moved = findUsagesNow(request, [{ ...document, sql: currentText }]).usages.filter(same);
  return moved.length === 1 ? moved[0] : undefined;
}
