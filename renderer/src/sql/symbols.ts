// What the name at a range of a SQL document refers to.
import type { EditorState } from "@codemirror/state";
import { catalogIndex, effectiveSearchPath, type CatalogIndex, type SchemaInfo } from "./catalog";
import { documentText } from "./documentText";
import { callArguments } from "./functions";
import { inferExpressionType } from "./infer";
import type { Relation, RelationColumn, Scope, StatementAnalysis } from "./model";
import { resolveRoutine } from "./routineResolution";
import { clauseAt, scopeAt } from "./scope";
import { PARSE_BUDGET_MS, analyzeDocument } from "./statements";
import { analyzeTokens } from "./structure";
import { routineSymbol, tableSymbol, typeSymbol, type SqlSymbol } from "./symbolRecords";
import { editorTree, type Tree } from "./syntax";
import { isDot, nameOf, parsedRangeTokens, tokensInRange, wordOf, type Token } from "./tokens";
import { normalizeType } from "./types";
import type { StatementRange } from "./split";
import { lastAtOrBefore } from "../common/sortedSearch";

export { catalogTargetOf, definitionDeclarations, definitionKey, symbolFromTarget } from "./symbolRecords";
export type { ObjectDefinition, ObjectDefinitionTarget, SqlSymbol } from "./symbolRecords";

export interface SymbolResolver {
  resolve(from: number, to?: number): SqlSymbol[];
  identifiers(): { from: number; to: number }[];
  /** The statements, and the name tokens of one of them, for callers that work in steps. */
  statements: StatementRange[];
  identifiersOf(range: StatementRange): { from: number; to: number }[];
}

const TYPE_STOP_WORDS = new Set(["as", "from", "where", "then", "else", "end", "and", "or", "collate"]);
const TYPE_STOP_TEXTS = new Set([",", ";", "::", "+", "-", "*", "/", "=", "<", ">"]);

export function createSymbolResolver(state: EditorState, schema: SchemaInfo | null | undefined): SymbolResolver {
  const { tree, complete } = editorTree(state, PARSE_BUDGET_MS);
  const text = documentText(state.doc);
  const statements = analyzeDocument(state).statements;
  const tokens = complete ? treeTokens(tree, text) : statementParseTokens(text, statements);
  return symbolResolverFor(text, tokens, statements, schema);
}

export type StatementTokens = (range: StatementRange) => Token[];

/** Statement tokens out of one parse tree of the whole text. */
export function treeTokens(tree: Tree, text: string): StatementTokens {
  return (range) => tokensInRange(tree, text, range.from, range.to);
}

/** Text parsed at once when statements are parsed in pieces. */
export const PARSE_CHUNK = 4_096;

/**
 * Statement tokens for a text that is not parsed as a whole: consecutive statements are parsed
 * together in chunks of about PARSE_CHUNK code units, so no single parse is long.
 */
export function statementParseTokens(text: string, statements: StatementRange[]): StatementTokens {
  let chunk: { from: number; to: number; tokens: Token[] } | null = null;
  return (range) => {
    if (!chunk || range.from < chunk.from || range.to > chunk.to) {
      let next = 0;
      let hi = statements.length;
      while (next < hi) {
        const mid = (next + hi) >> 1;
        if (statements[mid].from < range.from) next = mid + 1;
        else hi = mid;
      }
      let end = next;
      while (end < statements.length && statements[end].to - range.from < PARSE_CHUNK) end++;
      const to = Math.max(range.to, end > next ? statements[end - 1].to : range.to);
      chunk = { from: range.from, to, tokens: parsedRangeTokens(text, range.from, to) };
    }
    const tokens = chunk.tokens;
    let lo = 0;
    let hi = tokens.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tokens[mid].from < range.from) lo = mid + 1;
      else hi = mid;
    }
    let end = lo;
    while (end < tokens.length && tokens[end].to <= range.to) end++;
    return tokens.slice(lo, end);
  };
}

export function symbolsAtSelection(state: EditorState, schema: SchemaInfo | null | undefined): SqlSymbol[] {
  const sel = state.selection.main;
  return createSymbolResolver(state, schema).resolve(sel.from, sel.to);
}

/** The resolver over a text with its parse tree and statement ranges; one model per statement. */
export function symbolResolverFor(
  text: string,
  tokensOf: StatementTokens,
  statements: StatementRange[],
  schema: SchemaInfo | null | undefined,
  keepModels = Infinity,
): SymbolResolver {
  const catalog = catalogIndex(schema);
  const models = new Map<number, StatementAnalysis>();
  const model = (range: StatementRange) => {
    let m = models.get(range.from);
    if (!m) {
      m = analyzeTokens(tokensOf(range), catalog, range.from, range.to);
      // A caller that walks the statements in order keeps only the latest few in memory.
      if (models.size >= keepModels) models.delete(models.keys().next().value as number);
      models.set(range.from, m);
    }
    return m;
  };
  const statementAt = (position: number) => {
    const r = statements[lastAtOrBefore(statements.length, position, (i) => statements[i].from)];
    return r && r.from <= position && position <= r.to ? r : undefined;
  };
  return {
    resolve(from: number, to = from) {
      if (from < 0 || to > text.length || to < from) return [];
      const range = statementAt(from);
      return range ? resolveIn(model(range), catalog, from, to) : [];
    },
    statements,
    identifiersOf(range: StatementRange) {
      return model(range).leaves.filter((leaf) => nameOf(leaf)).map((leaf) => ({ from: leaf.from, to: leaf.to }));
    },
    identifiers() {
      return statements.flatMap((range) => this.identifiersOf(range));
    },
  };
}

function resolveIn(analysis: StatementAnalysis, catalog: CatalogIndex, from: number, to: number): SqlSymbol[] {
  const leaves = analysis.leaves;
  let at = leaves.findIndex((t) => t.from === from && nameOf(t));
  if (at < 0) at = leaves.findIndex((t) => t.from < from && t.to >= from);
  const token = leaves[at];
  if (!token || !nameOf(token)) return [];
  let start = at;
  while (start >= 2 && isDot(leaves[start - 1]) && nameOf(leaves[start - 2])) start -= 2;
  let end = at;
  while (isDot(leaves[end + 1]) && nameOf(leaves[end + 2])) end += 2;
  const parts = leaves.slice(start, end + 1).filter((_, i) => i % 2 === 0);
  const index = (at - start) / 2;
  const whole = to > from && from === parts[0].from && to === parts[parts.length - 1].to;
  if (to > from) {
    const exact = from === token.from && to === token.to;
    const inside = token.kind === "quotedIdentifier" && from === token.from + 1 && to === token.to - 1;
    if (!exact && !whole && !inside) return [];
  }
  if (parts.length > 3 || (parts.length === 3 && index === 0 && !whole)) return [];
  const names = parts.map((p) => nameOf(p)?.name ?? "");

  const typed = typePosition(leaves, start, parts, index, whole, catalog);
  if (typed !== null) return typed;

  let scope = scopeAt(analysis, from);
  if (!scope) scope = analysis.scopes.find((s) => [...s.ctes.values()].some((c) => c.nameToken === token)) ?? null;

  const declared = declaration(analysis, token, index, parts.length, whole);
  if (declared !== null) return declared;

  const next = leaves[end + 1];
  if (next?.kind === "delimiter" && next.text === "(") {
    if (index < parts.length - 1 && !whole) return [];
    if (!scope || parts.length > 2) return [];
    const group = findGroup(scope, next.from);
    const args = group ? callArguments(group) ?? [] : [];
    const types = args.map((a) => inferExpressionType(a.tokens, scope as Scope, catalog));
    const call = wordOf(leaves[start - 1]) === "call";
    const path = parts.map((p) => nameOf(p) as { name: string; quoted: boolean });
    const countStar = group?.children?.length === 1 && group.children[0].text === "*";
    return resolveRoutine(path, args, types, catalog, call, countStar).map((r) => routineSymbol(r));
  }
  if (!scope) return [];

  if (index < parts.length - 1 && !whole) {
    const relation =
      parts.length === 2
        ? findRelation(scope, from, (r) => r.name === names[0])
        : findRelation(scope, from, (r) => !r.alias && r.table?.schema === names[0] && r.table?.name === names[1]);
    return relation ? [relationSymbol(relation)] : [];
  }

  if (parts.length === 1) {
    const output = scope.projection.find((c) => c.name === names[0] && c.nameToken === token);
    if (output) return [resultColumn(names[0], token)];
    const clause = clauseAt(scope, from);
    const named = scope.projection.find((c) => c.name === names[0]);
    if (named && (clause === "order" || clause === "group")) {
      if (clause === "group") {
        const columns = columnsByPath(scope, from, names);
        if (columns.length) return columns;
      }
      return [resultColumn(names[0], named.nameToken)];
    }
  }
  return columnsByPath(scope, from, names);
}

function findGroup(scope: Scope, from: number): Token | undefined {
  const visit = (tokens: Token[]): Token | undefined => {
    for (const t of tokens) {
      if (t.kind !== "group") continue;
      if (t.from === from) return t;
      if (t.from < from && from < t.to) return visit(t.children ?? []);
    }
    return undefined;
  };
  return visit(scope.tokens);
}

function typePosition(
  leaves: Token[],
  start: number,
  parts: Token[],
  index: number,
  whole: boolean,
  catalog: CatalogIndex,
): SqlSymbol[] | null {
  const before = leaves[start - 1];
  let inCast = false;
  if (wordOf(before) === "as") {
    let depth = 0;
    for (let i = start - 2; i >= 0; i--) {
      const t = leaves[i];
      if (t.kind === "delimiter" && t.text === ")") depth++;
      else if (t.kind === "delimiter" && t.text === "(") {
        if (depth === 0) {
          inCast = wordOf(leaves[i - 1]) === "cast";
          break;
        }
        depth--;
      }
    }
  }
  if (!(before?.text === "::" || inCast)) return null;
  const words: Token[] = [];
  for (let i = start; i < leaves.length; i++) {
    const t = leaves[i];
    if (TYPE_STOP_TEXTS.has(t.text) || TYPE_STOP_WORDS.has(wordOf(t)) || t.kind === "delimiter") break;
    words.push(t);
  }
  const qualified = parts.length === 2;
  if (qualified && index === 0 && !whole) return [];
  const askedAt = words.indexOf(parts[index]);
  const types = catalog.metadata?.types ?? [];
  const path = effectiveSearchPath(catalog);
  for (let n = words.length; n >= 1; n--) {
    const slice = words.slice(0, n);
    let hits;
    if (qualified) {
      if (n !== 3) continue;
      const [schemaName, typeName] = [nameOf(parts[0])?.name, nameOf(parts[1])];
      hits = types.filter((t) => t.schema === schemaName && (typeName?.quoted ? t.name === typeName.name : normalizeType(t.name) === normalizeType(typeName?.name)));
    } else {
      const n0 = nameOf(slice[0]);
      const candidate = slice.length === 1 && n0?.quoted ? null : normalizeType(slice.map((t) => t.text).join(" "));
      const raw = slice.map((t) => t.text).join(" ").toLowerCase();
      const matching = types.filter((t) =>
        n0?.quoted && slice.length === 1 ? t.name === n0.name : normalizeType(t.name) === candidate || t.name === raw,
      );
      const order = matching.filter((t) => path.includes(t.schema)).sort((a, b) => path.indexOf(a.schema) - path.indexOf(b.schema));
      hits = order.length ? order.filter((t) => t.schema === order[0].schema) : [];
    }
    if (hits.length) {
      if (askedAt >= n) return null;
      return hits.map(typeSymbol);
    }
  }
  return [];
}

function declaration(analysis: StatementAnalysis, token: Token, index: number, count: number, whole: boolean): SqlSymbol[] | null {
  for (const scope of analysis.scopes) {
    for (const cte of scope.ctes.values()) {
      if (cte.nameToken === token) return [cteSymbol(cte)];
      const k = cte.columnTokens?.indexOf(token) ?? -1;
      if (k >= 0) return [cteColumn(cte, token)];
    }
    for (const relation of scope.relations) {
      if (relation.kind === "function") break;
      if (relation.aliasToken === token) return [aliasSymbol(relation)];
      const k = relation.columnTokens?.indexOf(token) ?? -1;
      if (k >= 0 && relation.columns[k]) return [columnSymbol(relation, relation.columns[k])];
      if (relation.sourceTokens?.includes(token)) {
        if (relation.sourceTokens.length > 1 && index === 0 && !whole && count > 1) return [];
        if (relation.table) return [tableSymbol(relation.table)];
        if (relation.cte) return [cteSymbol(relation.cte)];
        return [];
      }
    }
  }
  return null;
}

function cteSymbol(cte: Relation): SqlSymbol {
  const token = cte.nameToken as Token;
  return {
    id: JSON.stringify(["cte", cte.name, token.from]),
    kind: "cte",
    name: cte.name,
    detail: "Common table expression",
    range: { from: token.from, to: token.to },
  };
}

function cteColumn(cte: Relation, token: Token): SqlSymbol {
  const name = nameOf(token)?.name ?? token.text;
  return {
    id: JSON.stringify(["column", cte.name, token.from]),
    kind: "column",
    name,
    detail: `${cte.name} · CTE column`,
    range: { from: token.from, to: token.to },
  };
}

function aliasSymbol(relation: Relation): SqlSymbol {
  const token = relation.aliasToken as Token;
  return {
    id: JSON.stringify(["alias", relation.name, token.from]),
    kind: "alias",
    name: relation.name,
    schema: relation.table?.schema,
    table: relation.table?.name,
    detail: `${relation.kind} alias`,
    range: { from: token.from, to: token.to },
    tableInfo: relation.table,
  };
}

function relationSymbol(relation: Relation): SqlSymbol {
  if (relation.alias && relation.aliasToken) return aliasSymbol(relation);
  if (relation.cte) return cteSymbol(relation.cte);
  if (relation.table) return tableSymbol(relation.table);
  return aliasSymbol({ ...relation, aliasToken: relation.sourceTokens?.[relation.sourceTokens.length - 1] });
}

function resultColumn(name: string, token?: Token): SqlSymbol {
  return {
    id: JSON.stringify(["column", name, token ? token.from : null]),
    kind: "column",
    name,
    detail: "Result column",
    range: token ? { from: token.from, to: token.to } : undefined,
  };
}

function columnSymbol(relation: Relation, column: RelationColumn): SqlSymbol {
  const catalogName = column.originalName ?? column.name;
  const matches = relation.table?.columns.filter((c) => c.name === catalogName) ?? [];
  const info = matches.length === 1 ? matches[0] : undefined;
  const k = relation.columns.indexOf(column);
  let declared: Token | undefined = relation.columnTokens?.[k];
  if (!declared) declared = relation.cte?.columnTokens?.[k];
  if (!declared && !info) {
    const query = relation.query;
    const named = query?.projection.filter((c) => c.name === column.name && c.nameToken) ?? [];
    declared = named.length === 1 ? named[0].nameToken : undefined;
    if (!declared) declared = relation.aliasToken ?? relation.cte?.nameToken;
  }
  const table = relation.table;
  return {
    id: JSON.stringify(["column", table?.schema ?? null, table?.name ?? null, info?.name ?? column.name, declared ? declared.from : null, relation.name, relation.from]),
    kind: "column",
    name: column.name,
    schema: table?.schema,
    table: table?.name,
    detail: info && table
      ? `${table.schema}.${table.name}.${info.name}${relation.alias ? ` · ${relation.name}` : ""}`
      : `${relation.name} · projected column`,
    dataType: normalizeType(column.dataType) ?? column.dataType,
    range: declared ? { from: declared.from, to: declared.to } : undefined,
    tableInfo: table,
    columnInfo: info,
  };
}

/** Relations of a scope that a name can see at a position: ON and USING see only the joined pair. */
function visibleAt(scope: Scope, position: number): Relation[] {
  const clause = clauseAt(scope, position);
  if (clause !== "on" && clause !== "using") return scope.relations;
  const before = scope.tokens.filter((t) => t.to <= position);
  const join = before.map(wordOf).lastIndexOf("join");
  let comma = -1;
  for (let i = join - 1; i >= 0; i--) {
    if (before[i].kind === "punctuation" && before[i].text === ",") {
      comma = i;
      break;
    }
  }
  const after = comma >= 0 ? before[comma].to : scope.from;
  return scope.relations.filter((r) => r.from >= after && r.from < position);
}

function findRelation(scope: Scope, position: number, test: (r: Relation) => boolean): Relation | undefined {
  for (let s: Scope | null = scope; s; s = s.parent) {
    const found = (s === scope ? visibleAt(s, position) : s.relations).find(test);
    if (found) return found;
  }
  return undefined;
}

function columnsByPath(scope: Scope, position: number, names: string[]): SqlSymbol[] {
  const last = names[names.length - 1];
  for (let s: Scope | null = scope; s; s = s.parent) {
    let relations = s === scope ? visibleAt(s, position) : s.relations;
    let qualified = false;
    if (names.length === 2) {
      relations = relations.filter((r) => r.name === names[0]);
      qualified = relations.length > 0;
    } else if (names.length === 3) {
      relations = relations.filter((r) => !r.alias && r.table?.schema === names[0] && r.table?.name === names[1]);
      qualified = relations.length > 0;
    }
    const found = relations.flatMap((r) => r.columns.filter((c) => c.name === last).map((c) => columnSymbol(r, c)));
    if (found.length || qualified) return found;
  }
  return [];
}

