// The console's SQL completion: what is typed at the caret, the candidates the statement and the catalog offer
// there, their ranking (match, priority, expected type, learned choices) and how a chosen one is inserted.
import {
  acceptCompletion,
  completionStatus,
  selectedCompletion,
  startCompletion,
  type Completion,
  type CompletionContext,
  type CompletionResult,
  type CompletionSource,
} from "@codemirror/autocomplete";
import { syntaxTree } from "@codemirror/language";
import { EditorSelection, StateEffect, StateField, type EditorState, type Text } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { catalogIndex, effectiveSearchPath, tableKey, type CatalogIndex, type RoutineInfo, type SchemaInfo, type TableInfo } from "../sql/catalog";
import { expectedTypes } from "../sql/expected";
import type { Relation, Scope, StatementAnalysis } from "../sql/model";
import { insertableName, quoteIdentifier } from "../sql/quote";
import { clauseAt, expectsRelation, scopeAt, visibleRelationsWithDepth, type VisibleRelation } from "../sql/scope";
import { analyzeStatement } from "../sql/structure";
import { isIdentChar } from "../sql/lexer";
import { isDot, nameOf, wordOf, type Token } from "../sql/tokens";
import { normalizeType, typeCompatibility } from "../sql/types";
import { learningHash, MAX_LEARNING_SCORE, type LearningScope } from "./completionLearning";

export { insertableName, quoteIdentifier };

export type CandidateType = "property" | "class" | "namespace" | "variable" | "function" | "type" | "keyword";

export interface Candidate {
  completion: { label: string; type: CandidateType; detail: string; info?: string };
  parts?: string[];
  insert?: string;
  priority: number;
  dataType?: string;
  identity?: string;
  learningKey?: string;
  table?: TableInfo;
  schema?: string;
  routineKind?: string;
  arguments?: string;
  functionName?: string;
}

/** What is being typed at the caret. */
export interface CompletionSite {
  from: number;
  to: number;
  end: number;
  prefix: string;
  quoted: boolean;
  selected: boolean;
  qualifiers: string[];
  before: Token[];
  /** Where the typed name begins: its first qualifier, or the opening quote. */
  nameStart: number;
}

/** A completion shown in the list, with what inserting and learning it needs. */
export interface SqlCompletion extends Completion {
  candidate: Candidate;
  site: CompletionSite;
  learning: { scope: LearningScope; context: string; candidate: string } | null;
}

const KEYWORDS: Record<string, string[]> = {
  start: [
    "SELECT", "WITH", "INSERT INTO", "UPDATE", "DELETE FROM", "CALL", "EXPLAIN", "SHOW", "CREATE", "ALTER", "DROP",
    "GRANT", "REVOKE", "BEGIN", "START TRANSACTION", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE SAVEPOINT", "SET",
    "RESET", "TRUNCATE", "VACUUM", "ANALYZE", "COMMENT", "COPY", "DO", "PREPARE", "EXECUTE", "DEALLOCATE",
    "REFRESH MATERIALIZED VIEW",
  ],
  select: ["DISTINCT", "CASE", "CAST", "NULL", "FROM", "AS"],
  from: ["WHERE", "JOIN", "LEFT JOIN", "INNER JOIN", "CROSS JOIN", "GROUP BY", "ORDER BY", "LIMIT"],
  join: ["ON", "USING"],
  on: ["AND", "OR", "IS NULL", "IS NOT NULL", "EXISTS", "JOIN", "WHERE"],
  using: [],
  where: ["AND", "OR", "NOT", "IN", "EXISTS", "IS NULL", "IS NOT NULL", "BETWEEN", "LIKE", "ILIKE", "GROUP BY", "ORDER BY", "LIMIT"],
  having: ["AND", "OR", "IS NULL", "ORDER BY"],
  group: ["BY", "HAVING", "ORDER BY"],
  order: ["BY", "ASC", "DESC", "NULLS FIRST", "NULLS LAST", "LIMIT"],
  limit: ["OFFSET", "ALL"],
  offset: ["FETCH FIRST"],
  update: ["SET"],
  set: ["DEFAULT", "NULL", "WHERE", "RETURNING"],
  values: ["DEFAULT", "NULL", "ON CONFLICT", "RETURNING"],
  returning: ["NULL", "AS"],
  into: ["VALUES", "SELECT", "DEFAULT VALUES"],
  insertcolumns: [],
};

const FALLBACK_FUNCTIONS: [string, string, string, string][] = [
  ["count", "expression", "bigint", "aggregate"],
  ["sum", "expression", "numeric", "aggregate"],
  ["avg", "expression", "numeric", "aggregate"],
  ["min", "expression", "value type", "aggregate"],
  ["max", "expression", "value type", "aggregate"],
  ["lower", "text", "text", "function"],
  ["upper", "text", "text", "function"],
  ["length", "text", "integer", "function"],
  ["now", "", "timestamp with time zone", "function"],
  ["round", "numeric", "numeric", "function"],
  ["abs", "numeric", "numeric", "function"],
  ["coalesce", "value, …", "value type", "function"],
  ["nullif", "value1, value2", "value type", "function"],
  ["substring", "text, start, count", "text", "function"],
  ["trim", "text", "text", "function"],
];

const SQL_TYPE_NAMES = [
  "smallint", "integer", "bigint", "decimal", "numeric", "real", "double precision", "text", "varchar",
  "character varying", "char", "character", "boolean", "bytea", "date", "time", "time without time zone",
  "time with time zone", "timestamp", "timestamp without time zone", "timestamp with time zone", "interval", "bit",
  "bit varying", "json", "jsonb", "uuid",
];

const COLUMN_CLAUSES = new Set(["select", "where", "having", "on", "using", "group", "order", "returning", "set", "values", "insertcolumns"]);
const FK_FOLLOWERS = new Set(
  "and or where join left right inner full cross natural group having order limit offset returning union intersect except window for".split(" "),
);
const NAME_KINDS = new Set(["identifier", "quotedIdentifier", "keyword", "type", "builtin"]);
const INSIDE_LITERAL = new Set(["String", "LineComment", "BlockComment", "Bits", "Bytes"]);
/** The list a request answers with; the editor draws 24 rows of it at a time. */
export const MAX_RESULT_OPTIONS = 200;

// ---- Matching ------------------------------------------------------------------------------------------------

interface Prepared {
  candidate: Candidate;
  lower: string;
  initials: string | null;
  /** Which characters the lower-case label holds (see charMask). */
  mask: number;
}

/** One bit per letter, one for digits, one for "_", one for anything else: a label lacking a bit of the
 *  prefix's cannot hold the prefix's characters in order, which every kind of match needs. */
function charMask(text: string): number {
  let mask = 0;
  for (let k = 0; k < text.length; k++) {
    const c = text.charCodeAt(k);
    mask |= c >= 97 && c <= 122 ? 1 << (c - 97) : c >= 48 && c <= 57 ? 1 << 26 : c === 95 ? 1 << 27 : 1 << 28;
  }
  return mask;
}

function initialsOf(label: string): string {
  let out = "";
  let previous = "";
  let wordStart = true;
  for (const ch of label) {
    if (ch === "." || ch === "_" || /\s/.test(ch)) {
      wordStart = true;
      previous = ch;
      continue;
    }
    const upper = ch !== ch.toLowerCase() && ch === ch.toUpperCase();
    const lowerOrDigit = /[0-9]/.test(previous) || (previous !== "" && previous === previous.toLowerCase() && previous !== previous.toUpperCase());
    if (wordStart || (upper && lowerOrDigit)) out += ch.toLocaleLowerCase();
    wordStart = false;
    previous = ch;
  }
  return out;
}

function inOrder(label: string, prefix: string): boolean {
  let i = 0;
  for (let k = 0; k < label.length && i < prefix.length; k++) if (label[k] === prefix[i]) i++;
  return i === prefix.length;
}

/** How well a label matches the typed prefix: −1 drops it. */
export function matchScore(entry: Prepared, prefix: string, prefixMask = charMask(prefix)): number {
  if (prefix === "") return 0;
  if ((prefixMask & ~entry.mask) !== 0) return -1;
  const label = entry.lower;
  if (label === prefix) return 120;
  if (label.startsWith(prefix)) return 100;
  const dot = label.lastIndexOf(".");
  if (dot >= 0 && label.startsWith(prefix, dot + 1)) return 80;
  entry.initials ??= initialsOf(entry.candidate.completion.label);
  if (entry.initials.startsWith(prefix)) return 60;
  if (inOrder(label, prefix)) return 10;
  return -1;
}

function prepared(candidate: Candidate): Prepared {
  const lower = candidate.completion.label.toLocaleLowerCase();
  return { candidate, lower, initials: null, mask: charMask(lower) };
}

// ---- Preparation once per catalog ---------------------------------------------------------------------------

interface Catalog {
  index: CatalogIndex;
  path: string[];
  routines: Prepared[];
  procedures: Prepared[];
  routinesBySchema: Map<string, Prepared[]>;
  preferredRoutineSchema: Map<string, string>;
  tables: { table: TableInfo; bare: boolean; searchIndex: number; entry: Prepared | null; qualified: Prepared | null }[] | null;
  /** Every table in its usual form, when no CTE hides one. */
  tableList: Prepared[] | null;
  firstTableSchema: Map<string, string>;
  types: { schema: string; name: string; kind: string; values?: string[] }[];
  preferredTypeSchema: Map<string, string>;
}

const preparedCatalogs = new WeakMap<object, Catalog>();
const NO_CATALOG = {};

function fallbackRoutines(index: CatalogIndex): RoutineInfo[] {
  return FALLBACK_FUNCTIONS.filter(([name]) => !(index.routinesByName.get(name) ?? []).some((r) => r.schema === "pg_catalog")).map(
    ([name, args, result, kind]) => ({ schema: "pg_catalog", name, kind, arguments: args, returnType: result }),
  );
}

/** The argumentless count aggregate, written count(*). */
function isCountStar(schema: string | undefined, name: string | undefined, kind: string | undefined, args: string | undefined): boolean {
  return schema === "pg_catalog" && name === "count" && kind === "aggregate" && args === "";
}

/** The first schema on the path that has each name. */
function firstSchemas<T extends { schema: string; name: string }>(path: string[], items: T[]): Map<string, string> {
  const order = new Map(path.map((schema, k) => [schema, k]));
  const best = new Map<string, string>();
  for (const item of items) {
    const rank = order.get(item.schema);
    if (rank === undefined) continue;
    const known = best.get(item.name);
    if (known === undefined || rank < (order.get(known) ?? Infinity)) best.set(item.name, item.schema);
  }
  return best;
}

function routineCandidate(routine: RoutineInfo, path: string[], preferred: boolean): Candidate {
  const schemaIndex = path.indexOf(routine.schema);
  const args = isCountStar(routine.schema, routine.name, routine.kind, routine.arguments) ? "*" : routine.arguments;
  const identity = JSON.stringify([routine.schema, routine.name, routine.arguments, routine.returnType]);
  return {
    completion: {
      label: preferred ? routine.name : `${routine.schema}.${routine.name}`,
      type: "function",
      detail: `(${args}) → ${routine.returnType} · ${routine.schema}`,
      info: `${routine.schema}.${routine.name}(${args}) → ${routine.returnType}`,
    },
    parts: preferred ? [routine.name] : [routine.schema, routine.name],
    priority: preferred ? 35 + Math.max(0, 12 - schemaIndex) : 35 - 15,
    dataType: routine.returnType,
    identity,
    schema: routine.schema,
    routineKind: routine.kind,
    arguments: routine.arguments,
    functionName: routine.name,
  };
}

function prepareCatalog(schema: SchemaInfo | null | undefined): Catalog {
  const key = schema ?? NO_CATALOG;
  const known = preparedCatalogs.get(key);
  if (known) return known;
  const started = performance.now();
  const index = catalogIndex(schema);
  const path = effectiveSearchPath(index);
  const all = [...(schema?.routines ?? []), ...fallbackRoutines(index)];
  const preferredRoutineSchema = firstSchemas(path, all);
  const seen = new Set<string>();
  const routines: Prepared[] = [];
  const procedures: Prepared[] = [];
  const routinesBySchema = new Map<string, Prepared[]>();
  for (const routine of all) {
    const identity = `${routine.schema}\u0000${routine.name}\u0000${routine.arguments}\u0000${routine.returnType}`;
    if (seen.has(identity)) continue;
    seen.add(identity);
    const entry = prepared(routineCandidate(routine, path, preferredRoutineSchema.get(routine.name) === routine.schema));
    (routine.kind === "procedure" ? procedures : routines).push(entry);
    const list = routinesBySchema.get(routine.schema);
    if (list) list.push(entry);
    else routinesBySchema.set(routine.schema, [entry]);
  }
  const types = schema?.types ?? [];
  const preferredTypeSchema = firstSchemas(path, types);
  const firstTableSchema = firstSchemas(index.searchPath, schema?.tables ?? []);
  const catalog: Catalog = {
    index,
    path,
    routines,
    procedures,
    routinesBySchema,
    preferredRoutineSchema,
    tables: null,
    tableList: null,
    firstTableSchema,
    types,
    preferredTypeSchema,
  };
  preparedCatalogs.set(key, catalog);
  performance.measure("sorvel-completion-prepare", { start: started, end: performance.now() });
  return catalog;
}

function tableCandidate(table: TableInfo, bare: boolean, priority: number): Candidate {
  return {
    completion: { label: bare ? table.name : `${table.schema}.${table.name}`, type: "class", detail: `${table.schema} · ${table.kind}` },
    parts: bare ? [table.name] : [table.schema, table.name],
    priority,
    identity: JSON.stringify(["table", table.schema, table.name]),
    table,
  };
}

/** Table candidates in their two forms, made when first asked for and kept with the catalog. */
function catalogTables(catalog: Catalog) {
  if (!catalog.tables) {
    catalog.tables = (catalog.index.metadata?.tables ?? []).map((table) => ({
      table,
      bare: catalog.firstTableSchema.get(table.name) === table.schema,
      searchIndex: catalog.index.searchPath.indexOf(table.schema),
      entry: null,
      qualified: null,
    }));
  }
  return catalog.tables;
}

// ---- The site at the caret ----------------------------------------------------------------------------------

/** Inside a string, a comment or a bit or byte string nothing is offered. */
export function insideLiteral(state: EditorState, pos: number): boolean {
  const node = syntaxTree(state).resolveInner(pos, -1);
  if (!INSIDE_LITERAL.has(node.name) || node.from >= pos) return false;
  if (pos < node.to) return true;
  const text = state.sliceDoc(node.from, node.to);
  if (node.name === "LineComment") return true;
  if (node.name === "BlockComment") return !text.endsWith("*/") || text.length < 4;
  // At the end of the literal: inside only while it is still open ('it' followed by 's' is one literal).
  if (state.sliceDoc(pos, pos + 1) === "'" && text.endsWith("'")) return true;
  const quote = text.search(/['$]/);
  if (quote < 0) return false;
  if (text[quote] === "$") {
    const tag = /^\$[A-Za-z_0-9]*\$/.exec(text.slice(quote))?.[0];
    return !tag || text.length - quote < tag.length * 2 || !text.endsWith(tag);
  }
  const body = text.slice(quote);
  if (body.length < 2 || !body.endsWith("'")) return true;
  // An odd run of quotes at the end closes it; an even run is an escaped quote inside.
  let run = 0;
  for (let k = body.length - 1; k > 0 && body[k] === "'"; k--) run++;
  return run % 2 === 0;
}

function isNameLeaf(token: Token | undefined): boolean {
  return !!token && NAME_KINDS.has(token.kind);
}

function leafName(token: Token): string {
  return nameOf(token)?.name ?? (token.kind === "quotedIdentifier" ? token.text.slice(1, -1).replace(/""/g, '"') : token.text.toLowerCase());
}

/** What is typed at the caret; null where nothing may pop up. */
export function completionSite(state: EditorState, pos: number, explicit: boolean, analysis: StatementAnalysis): CompletionSite | null {
  if (insideLiteral(state, pos)) return null;
  const selection = state.selection.main;
  const leaves = analysis.leaves;
  let at = leaves.findIndex((t) => t.from === pos && (t.kind === "identifier" || t.kind === "quotedIdentifier"));
  if (at < 0) at = leaves.findIndex((t) => t.from < pos && pos <= t.to);
  let token = at >= 0 ? leaves[at] : undefined;
  let from = pos;
  let end = pos;
  let prefix = "";
  let quoted = false;
  let nameIndex = leaves.filter((t) => t.to <= pos).length;
  let selected = false;
  if (explicit && !selection.empty && selection.head === pos) {
    from = selection.from;
    selected = true;
    nameIndex = leaves.filter((t) => t.to <= from).length;
    token = undefined;
  } else if (token && isNameLeaf(token)) {
    nameIndex = at;
    end = token.to;
    if (token.kind === "quotedIdentifier") {
      quoted = true;
      from = token.from + 1;
      const closed = token.text.length > 1 && token.text.endsWith('"') && !(token.text.endsWith('""') && pos < token.to);
      let typed = state.sliceDoc(from, pos);
      if (pos === token.to && closed) typed = typed.slice(0, -1);
      prefix = typed.replace(/""/g, '"');
    } else {
      from = token.from;
      prefix = state.sliceDoc(from, pos);
    }
  } else {
    token = undefined;
  }
  const qualifiers: string[] = [];
  let i = nameIndex - 1;
  let nameStart = quoted ? from - 1 : from;
  while (i >= 1 && isDot(leaves[i]) && isNameLeaf(leaves[i - 1])) {
    qualifiers.unshift(leafName(leaves[i - 1]));
    nameStart = leaves[i - 1].from;
    i -= 2;
  }
  if (!explicit && prefix === "" && qualifiers.length === 0) return null;
  return {
    from,
    to: selected ? selection.to : pos,
    end: selected ? selection.to : end,
    prefix: prefix.toLocaleLowerCase(),
    quoted,
    selected,
    qualifiers,
    before: leaves.slice(0, i + 1),
    nameStart,
  };
}

// ---- Candidates ---------------------------------------------------------------------------------------------

interface Request {
  catalog: Catalog;
  site: CompletionSite;
  scope: Scope | null;
  visible: VisibleRelation[];
  relationPosition: boolean;
  typePosition: boolean;
  clause: string;
  afterCall: boolean;
  analysis: StatementAnalysis;
  next: Token | undefined;
  typeMatching: boolean;
  pos: number;
}

function relationSignature(visible: VisibleRelation[], relation: Relation): unknown[] {
  const body = (r: Relation) => (r.kind === "table" && r.table ? [r.table.schema, r.table.name] : r.columns.map((c) => [c.name, c.dataType]));
  const own = JSON.stringify([relation.kind, body(relation)]);
  const same = visible.filter((v) => JSON.stringify([v.relation.kind, body(v.relation)]) === own);
  return [relation.kind, body(relation), same.findIndex((v) => v.relation === relation)];
}

function columnCandidate(req: Request, relation: Relation, column: Relation["columns"][number], qualified: boolean, priority: number): Candidate {
  const signature = relationSignature(req.visible, relation);
  const original = column.originalName ?? column.name;
  return {
    completion: {
      label: qualified ? `${relation.name}.${column.name}` : column.name,
      type: "property",
      detail: `${relation.name} · ${column.dataType}`,
    },
    parts: qualified ? [relation.name, column.name] : [column.name],
    priority,
    dataType: column.dataType,
    identity: JSON.stringify(["column", signature, column.name]),
    learningKey: learningHash(["column", signature, original, column.dataType]),
  };
}

function keywordCandidates(words: string[]): Candidate[] {
  return words.map((word) => ({ completion: { label: word, type: "keyword", detail: "keyword" }, priority: 10, identity: `keyword:${word}` }));
}

function typeCandidates(req: Request): Candidate[] {
  const out: Candidate[] = [];
  const qualifier = req.site.qualifiers.length === 1 ? req.site.qualifiers[0] : null;
  if (req.site.qualifiers.length > 1) return out;
  for (const type of req.catalog.types) {
    if (qualifier !== null && type.schema !== qualifier) continue;
    const preferred = req.catalog.preferredTypeSchema.get(type.name) === type.schema;
    const bare = preferred || qualifier !== null;
    const values = type.values?.length ? ` · ${type.values.join(", ")}` : "";
    out.push({
      completion: { label: bare ? type.name : `${type.schema}.${type.name}`, type: "type", detail: `${type.kind}${values}` },
      parts: bare ? [type.name] : [type.schema, type.name],
      priority: preferred ? 90 : 50,
      identity: JSON.stringify(["type", type.schema, type.name]),
    });
  }
  if (qualifier === null && !req.site.quoted) {
    const catalogNames = new Set(req.catalog.types.filter((t) => t.schema === "pg_catalog").map((t) => t.name));
    for (const name of SQL_TYPE_NAMES) {
      if (catalogNames.has(name)) continue;
      out.push({ completion: { label: name, type: "type", detail: "SQL type alias" }, insert: name, priority: 95, identity: `sqltype:${name}` });
    }
  }
  return out;
}

function routinesAllowed(req: Request, entries: Prepared[]): Prepared[] {
  return entries.filter((e) => (req.afterCall ? e.candidate.routineKind === "procedure" : e.candidate.routineKind !== "procedure"));
}

/** Initials of the table name's words, made free of the names already in use. */
export function generatedAlias(name: string, taken: Set<string>): string {
  let base = "";
  for (const run of name.match(/\p{L}+/gu) ?? []) {
    base += run[0];
    for (let k = 1; k < run.length; k++) {
      const previous = run[k - 1];
      const lower = previous === previous.toLowerCase() && previous !== previous.toUpperCase();
      const upper = run[k] !== run[k].toLowerCase() && run[k] === run[k].toUpperCase();
      if (lower && upper) base += run[k];
    }
  }
  base = base.toLocaleLowerCase() || "t";
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}${n}`)) return `${base}${n}`;
}

interface ForeignKey {
  schema: string;
  table: string;
  columns: string[];
  referencedSchema: string;
  referencedTable: string;
  referencedColumns: string[];
}

function validKeys(index: CatalogIndex): ForeignKey[] {
  return (index.metadata?.foreignKeys ?? []).filter(
    (fk) =>
      fk.columns.length > 0 &&
      fk.columns.length === fk.referencedColumns.length &&
      fk.columns.every((c) => c !== "") &&
      fk.referencedColumns.every((c) => c !== "") &&
      new Set(fk.columns).size === fk.columns.length &&
      new Set(fk.referencedColumns).size === fk.referencedColumns.length,
  );
}

/** The visible column of a relation that a catalog column is, when exactly one. */
function mappedColumn(relation: Relation, name: string): string | null {
  const found = relation.columns.filter((c) => (c.originalName ?? c.name) === name);
  return found.length === 1 ? found[0].name : null;
}

function condition(referencing: Relation, referencingColumns: string[], referenced: Relation, referencedColumns: string[]): string | null {
  const pairs: string[] = [];
  for (let k = 0; k < referencingColumns.length; k++) {
    const left = mappedColumn(referencing, referencingColumns[k]);
    const right = mappedColumn(referenced, referencedColumns[k]);
    if (left === null || right === null) return null;
    pairs.push(
      `${insertableName(referencing.name)}.${insertableName(left)} = ${insertableName(referenced.name)}.${insertableName(right)}`,
    );
  }
  return pairs.join(" AND ");
}

const sameTable = (table: TableInfo | undefined, schema: string, name: string) => !!table && table.schema === schema && table.name === name;

function foreignKeyConditions(req: Request): Candidate[] {
  const scope = req.scope;
  if (!scope) return [];
  const introduced = scope.relations.filter((r) => r.from < req.site.nameStart);
  const last = introduced[introduced.length - 1];
  if (!last?.table) return [];
  const names = new Map<string, number>();
  for (const v of req.visible) names.set(v.relation.name, (names.get(v.relation.name) ?? 0) + 1);
  const others = req.visible.map((v) => v.relation).filter((r) => r !== last && r.table && names.get(r.name) === 1);
  const out: Candidate[] = [];
  for (const fk of validKeys(req.catalog.index)) {
    for (const other of others) {
      const pairs: [Relation, string[], Relation, string[]][] = [];
      if (sameTable(last.table, fk.schema, fk.table) && sameTable(other.table, fk.referencedSchema, fk.referencedTable)) {
        pairs.push([last, fk.columns, other, fk.referencedColumns]);
      }
      if (sameTable(other.table, fk.schema, fk.table) && sameTable(last.table, fk.referencedSchema, fk.referencedTable) && other !== last) {
        pairs.push([other, fk.columns, last, fk.referencedColumns]);
      }
      for (const [a, ac, b, bc] of pairs) {
        const text = condition(a, ac, b, bc);
        if (text === null) continue;
        out.push({
          completion: {
            label: text,
            type: "keyword",
            detail: `${fk.schema}.${fk.table} → ${fk.referencedSchema}.${fk.referencedTable} · foreign key`,
          },
          insert: text,
          priority: 150,
          identity: `fk:${text}`,
        });
      }
    }
  }
  return out;
}

function rightAfterOn(req: Request): boolean {
  const { before, quoted } = req.site;
  if (quoted || req.site.qualifiers.length || req.pos !== req.site.end) return false;
  let i = before.length - 1;
  while (i >= 0 && before[i].kind === "delimiter" && before[i].text === "(") i--;
  if (wordOf(before[i]) !== "on") return false;
  const next = req.next;
  return !next || next.text === ";" || next.text === ")" || FK_FOLLOWERS.has(wordOf(next));
}

interface JoinTarget {
  table: TableInfo;
  alias: string;
  condition: string;
}

function joinTargets(req: Request): JoinTarget[] {
  const scope = req.scope;
  const before = req.site.before;
  const joinLeaf = before[before.length - 1];
  if (!scope || wordOf(joinLeaf) !== "join") return [];
  // The FROM item being written: relations after the last comma before the JOIN.
  let comma = -1;
  let depth = 0;
  for (let k = before.length - 1; k >= 0; k--) {
    const t = before[k];
    if (t.kind === "delimiter" && t.text === ")") depth++;
    else if (t.kind === "delimiter" && t.text === "(") {
      if (depth === 0) break;
      depth--;
    } else if (depth === 0 && t.kind === "punctuation" && t.text === "," && t.from >= scope.from) {
      comma = t.from;
      break;
    }
  }
  const item = scope.relations.filter((r) => r.from > comma && r.from < joinLeaf.from);
  const counts = new Map<string, number>();
  for (const r of scope.relations.filter((r) => r.from < joinLeaf.from)) counts.set(r.name, (counts.get(r.name) ?? 0) + 1);
  const taken = new Set<string>([...scope.ctes.keys()]);
  for (let s = scope.parent; s; s = s.parent) for (const r of s.relations) taken.add(r.name);
  // The name being typed is the join itself.
  for (const r of scope.relations) if ((r.from < comma || r.from > joinLeaf.from) && r.from !== req.site.nameStart) taken.add(r.name);
  for (const r of item) taken.add(r.name);
  const out: JoinTarget[] = [];
  for (const fk of validKeys(req.catalog.index)) {
    for (const relation of item) {
      if (!relation.table || counts.get(relation.name) !== 1) continue;
      const tables = req.catalog.index.tables;
      const sides: [TableInfo | undefined, boolean][] = [];
      if (sameTable(relation.table, fk.schema, fk.table)) sides.push([tables.get(tableKey(fk.referencedSchema, fk.referencedTable)), true]);
      if (sameTable(relation.table, fk.referencedSchema, fk.referencedTable)) sides.push([tables.get(tableKey(fk.schema, fk.table)), false]);
      for (const [table, referencing] of sides) {
        if (!table) continue;
        const alias = generatedAlias(table.name, taken);
        const columns = table.columns.map((c) => ({ name: c.name, dataType: c.dataType }));
        const target: Relation = { name: alias, kind: "table", columns, table, from: 0, alias: true };
        const text = referencing
          ? condition(relation, fk.columns, target, fk.referencedColumns)
          : condition(target, fk.columns, relation, fk.referencedColumns);
        if (text !== null) out.push({ table, alias, condition: text });
      }
    }
  }
  return out;
}

function relationCandidates(req: Request): { candidates: Candidate[]; routines: Prepared[] } {
  const out: Candidate[] = [];
  const ctes = req.scope ? [...req.scope.ctes.values()] : [];
  const cteNames = new Set(ctes.map((c) => c.name));
  for (const schemaName of req.catalog.index.schemas) {
    out.push({
      completion: { label: schemaName, type: "namespace", detail: "schema" },
      parts: [schemaName],
      priority: 35,
      identity: JSON.stringify(["schema", schemaName]),
    });
  }
  for (const cte of ctes) {
    out.push({
      completion: { label: cte.name, type: "class", detail: "common table expression" },
      parts: [cte.name],
      priority: 130,
      identity: JSON.stringify(["cte", cte.name]),
    });
  }
  const targets = joinTargets(req);
  const form = (entry: ReturnType<typeof catalogTables>[number], bare: boolean) => {
    const priority = bare ? 100 - entry.searchIndex : 65;
    if (bare) return (entry.entry ??= prepared(tableCandidate(entry.table, true, priority)));
    return (entry.qualified ??= prepared(tableCandidate(entry.table, false, priority)));
  };
  let tables: Prepared[];
  if (cteNames.size === 0) tables = req.catalog.tableList ??= catalogTables(req.catalog).map((entry) => form(entry, entry.bare));
  else tables = catalogTables(req.catalog).map((entry) => form(entry, entry.bare && !cteNames.has(entry.table.name)));
  // A join target is listed once more with its bonus; ranked higher, it hides its plain copy.
  const targetTables = new Set(targets.map((t) => t.table));
  for (const entry of targetTables.size ? catalogTables(req.catalog) : []) {
    if (!targetTables.has(entry.table)) continue;
    const plain = form(entry, entry.bare && !cteNames.has(entry.table.name)).candidate;
    out.push({ ...plain, priority: plain.priority + 25 });
  }
  const { site } = req;
  const nextWord = wordOf(req.next);
  const joinWord = req.site.before[req.site.before.length - 2];
  const plainJoin = !["cross", "natural"].includes(wordOf(joinWord));
  const nextIsName = !!req.next && isNameLeaf(req.next) && !["as", "on", "using"].includes(nextWord) && nameOf(req.next) !== null;
  const atNameEnd = !site.quoted && req.pos === site.end && site.qualifiers.length <= 1;
  if (req.typeMatching && atNameEnd && plainJoin && !["as", "on", "using"].includes(nextWord) && !nextIsName) {
    for (const target of targets) {
      if (site.qualifiers.length === 1 && target.table.schema !== site.qualifiers[0]) continue;
      const bare = req.catalog.firstTableSchema.get(target.table.name) === target.table.schema && !cteNames.has(target.table.name);
      const name = bare ? insertableName(target.table.name) : `${insertableName(target.table.schema)}.${insertableName(target.table.name)}`;
      const clause = `AS ${target.alias} ON ${target.condition}`;
      out.push({
        completion: {
          label: site.qualifiers.length || bare ? target.table.name : `${target.table.schema}.${target.table.name}`,
          type: "class",
          detail: clause,
        },
        insert: site.qualifiers.length ? `${insertableName(target.table.name)} ${clause}` : `${name} ${clause}`,
        priority: 150,
        identity: JSON.stringify(["join", target.table.schema, target.table.name, target.condition]),
        table: target.table,
      });
    }
  }
  return { candidates: out, routines: tables };
}

function qualifiedCandidates(req: Request): { candidates: Candidate[]; routines: Prepared[] } {
  const { qualifiers } = req.site;
  const out: Candidate[] = [];
  let relation: Relation | undefined;
  if (qualifiers.length === 1) relation = req.visible.find((v) => v.relation.name === qualifiers[0])?.relation;
  else if (qualifiers.length === 2) {
    const [schemaName, tableName] = qualifiers;
    relation = req.visible.find(
      (v) => !v.relation.alias && v.relation.table?.schema === schemaName && v.relation.table?.name === tableName,
    )?.relation;
  }
  if (relation && !req.relationPosition) {
    for (const column of relation.columns) out.push(columnCandidate(req, relation, column, false, 100));
    return { candidates: out, routines: [] };
  }
  if (qualifiers.length !== 1 || !req.catalog.index.schemas.includes(qualifiers[0])) return { candidates: out, routines: [] };
  const schemaName = qualifiers[0];
  if (req.relationPosition) {
    const targets = new Set(joinTargets(req).map((t) => `${t.table.schema}\u0000${t.table.name}`));
    for (const table of req.catalog.index.tablesBySchema.get(schemaName) ?? []) {
      const candidate = tableCandidate(table, true, 95 + (targets.has(`${table.schema}\u0000${table.name}`) ? 25 : 0));
      out.push(candidate);
    }
    out.push(...relationCandidates({ ...req, catalog: { ...req.catalog, tables: [] } }).candidates.filter((c) => c.priority === 150));
  }
  const routines = routinesAllowed(req, req.catalog.routinesBySchema.get(schemaName) ?? []).map((e) => {
    const c = e.candidate;
    const bare: Candidate = {
      ...c,
      completion: { ...c.completion, label: c.functionName ?? c.completion.label },
      parts: [schemaName, c.functionName ?? ""],
    };
    return prepared(bare);
  });
  return { candidates: out, routines };
}

function expressionCandidates(req: Request): { candidates: Candidate[]; routines: Prepared[] } {
  const out: Candidate[] = [];
  const { clause, scope } = req;
  let routines: Prepared[] = [];
  if (COLUMN_CLAUSES.has(clause)) {
    const using = clause === "using";
    const nested = using || clause === "insertcolumns";
    const byName = new Map<string, VisibleRelation[]>();
    for (const v of req.visible) {
      for (const column of v.relation.columns) {
        const list = byName.get(column.name);
        if (list) list.push(v);
        else byName.set(column.name, [v]);
      }
    }
    for (const v of req.visible) {
      for (const column of v.relation.columns) {
        const holders = byName.get(column.name) ?? [];
        const smallest = Math.min(...holders.map((h) => h.depth));
        if (v.depth !== smallest) continue;
        if (using && !holders.some((h) => h.relation !== v.relation)) continue;
        const shared = holders.filter((h) => h.depth === smallest).length > 1;
        out.push(columnCandidate(req, v.relation, column, !nested && shared, 90 - 25 * Math.min(3, v.depth)));
      }
    }
    if (!nested) {
      for (const v of req.visible) {
        out.push({
          completion: { label: v.relation.name, type: "variable", detail: `${v.relation.kind} alias` },
          parts: [v.relation.name],
          priority: 45 - 10 * Math.min(3, v.depth),
          identity: JSON.stringify(["alias", v.relation.name]),
        });
      }
      routines = req.catalog.routines;
      if ((clause === "order" || clause === "group") && scope) {
        for (const output of scope.outputs) {
          out.push({
            completion: { label: output.name, type: "property", detail: `result column · ${output.dataType}` },
            parts: [output.name],
            priority: 105,
            dataType: output.dataType,
            identity: JSON.stringify(["output", output.name]),
          });
        }
      }
    }
  }
  if (clause === "on" && rightAfterOn(req)) out.unshift(...foreignKeyConditions(req));
  const words = clause === "" ? KEYWORDS.start : KEYWORDS[clause] ?? KEYWORDS.from;
  out.push(...keywordCandidates(words));
  return { candidates: out, routines };
}

// ---- Ranking ------------------------------------------------------------------------------------------------

function callStack(before: Token[]): unknown[] {
  const stack: { name: string | null; schema: string | null; commas: number }[] = [];
  before.forEach((t, k) => {
    if (t.kind === "delimiter" && t.text === "(") {
      const name = isNameLeaf(before[k - 1]) ? leafName(before[k - 1]) : null;
      const schema = name !== null && isDot(before[k - 2]) && isNameLeaf(before[k - 3]) ? leafName(before[k - 3]) : null;
      stack.push({ name, schema, commas: 0 });
    } else if (t.kind === "delimiter" && t.text === ")") stack.pop();
    else if (t.kind === "punctuation" && t.text === "," && stack.length) stack[stack.length - 1].commas++;
  });
  return stack.filter((s) => s.name !== null).map((s) => [s.name, s.schema, s.commas]);
}

function contextKey(req: Request, expected: string[]): string {
  const { qualifiers } = req.site;
  let qualifier: unknown = null;
  if (qualifiers.length) {
    const named = req.visible.find((v) => v.relation.name === qualifiers[qualifiers.length - 1]);
    qualifier = named ? relationSignature(req.visible, named.relation) : qualifiers;
  }
  return learningHash([
    "v1",
    req.clause || "start",
    req.relationPosition,
    req.typePosition,
    qualifier,
    req.visible.map((v) => relationSignature(req.visible, v.relation)),
    expected.map((t) => normalizeType(t) ?? t).sort(),
    callStack(req.site.before),
  ]);
}

function learningKeyOf(candidate: Candidate): string {
  if (candidate.learningKey) return candidate.learningKey;
  if (candidate.completion.type === "function" && candidate.identity && candidate.functionName !== undefined) {
    candidate.learningKey = learningHash(["routine", candidate.identity]);
    return candidate.learningKey;
  }
  candidate.learningKey ??= learningHash([
    candidate.completion.type,
    candidate.identity ?? candidate.parts ?? candidate.insert ?? candidate.completion.label,
    candidate.dataType ?? null,
  ]);
  return candidate.learningKey;
}

/** Scores are whole numbers below this before learning adds its fraction. */
const SCORE_BUCKETS = 2048;

interface Ranking {
  prefix: string;
  expected: string[];
  typeMatching: boolean;
  learning: LearningScope | null;
  context: string;
  using: boolean;
}

function rank(entries: Prepared[][], { prefix, expected, typeMatching, learning, context, using }: Ranking): Prepared[] {
  const bonusByType = new Map<string, number>();
  const typeBonus = (dataType: string | undefined) => {
    if (!dataType || expected.length === 0) return 0;
    let bonus = bonusByType.get(dataType);
    if (bonus === undefined) {
      let best = 0;
      for (const e of expected) best = Math.max(best, typeCompatibility(dataType, e));
      bonus = best === 3 ? (typeMatching ? 250 : 90) : best === 2 ? (typeMatching ? 200 : 65) : 0;
      bonusByType.set(dataType, bonus);
    }
    return bonus;
  };
  const learned = learning ? (learning.scores?.(context) ?? null) : null;
  const learningBonus = (c: Candidate) => {
    if (!learning || c.completion.type === "keyword" || c.completion.type === "variable") return 0;
    if (learned && learned.size === 0) return 0;
    const value = learned ? (learned.get(learningKeyOf(c)) ?? 0) : learning.score(context, learningKeyOf(c));
    return Math.min(MAX_LEARNING_SCORE, Math.max(0, value));
  };
  const prefixMask = charMask(prefix);
  const matched: Prepared[] = [];
  const scores: number[] = [];
  for (const list of entries) {
    for (const entry of list) {
      const match = matchScore(entry, prefix, prefixMask);
      if (match < 0) continue;
      const c = entry.candidate;
      matched.push(entry);
      scores.push(5 * match + c.priority + typeBonus(c.dataType) + learningBonus(c));
    }
  }
  // A long list is cut to the best few before sorting: the whole-number part of the scores is counted to find
  // the lowest one still needed. Some room is left for duplicates dropped below.
  const wanted = MAX_RESULT_OPTIONS + 50;
  let picked: number[];
  if (matched.length <= wanted) picked = matched.map((_, k) => k);
  else {
    const counts = new Uint32Array(SCORE_BUCKETS);
    const bucket = (score: number) => Math.min(SCORE_BUCKETS - 1, Math.max(0, Math.floor(score)));
    for (const score of scores) counts[bucket(score)]++;
    let floor = SCORE_BUCKETS - 1;
    for (let total = counts[floor]; total < wanted && floor > 0; ) total += counts[--floor];
    const above: number[] = [];
    const at: number[] = [];
    scores.forEach((score, k) => {
      const b = bucket(score);
      if (b > floor) above.push(k);
      else if (b === floor) at.push(k);
    });
    // Within the lowest bucket only whole scores tie; fractions (learning) are sorted with the rest.
    const room = wanted - above.length;
    const fractional = at.filter((k) => scores[k] !== floor);
    const whole = at.filter((k) => scores[k] === floor).slice(0, room);
    picked = [...above, ...fractional, ...whole];
  }
  picked.sort((a, b) => scores[b] - scores[a] || a - b);
  const seen = new Set<string>();
  const out: Prepared[] = [];
  for (const k of picked) {
    const c = matched[k].candidate;
    const keys = [`l\u0000${c.completion.label}\u0000${c.completion.type}\u0000${using ? "" : c.completion.detail}`];
    if (c.identity) keys.push(`i\u0000${c.identity}`);
    if (keys.some((key) => seen.has(key))) continue;
    for (const key of keys) seen.add(key);
    out.push(matched[k]);
    if (out.length >= MAX_RESULT_OPTIONS) break;
  }
  return out;
}

// ---- Explicit starts and type-matching ----------------------------------------------------------------------

interface CompletionStart {
  doc: Text;
  pos: number;
  typeMatching: boolean;
}

const setCompletionStart = StateEffect.define<{ typeMatching: boolean } | null>();

/** Where the user asked for completion, kept until the document or the selection changes. */
export const completionStartField = StateField.define<CompletionStart | null>({
  create: () => null,
  update(value, tr) {
    for (const effect of tr.effects) {
      if (effect.is(setCompletionStart)) {
        return effect.value ? { doc: tr.state.doc, pos: tr.state.selection.main.head, typeMatching: effect.value.typeMatching } : null;
      }
    }
    return tr.docChanged || tr.selection ? null : value;
  },
});

export function openCompletion(view: EditorView, typeMatching: boolean): void {
  view.dispatch({ effects: setCompletionStart.of({ typeMatching }) });
  startCompletion(view);
}

export function forgetCompletionStart(view: EditorView): void {
  if (view.state.field(completionStartField, false)) view.dispatch({ effects: setCompletionStart.of(null) });
}

export function refreshCompletion(view: EditorView): void {
  if (completionStatus(view.state) !== null) startCompletion(view);
}

// ---- The source ---------------------------------------------------------------------------------------------

const MAX_SCAN = 200;

function typePositionAt(before: Token[]): boolean {
  const last = before[before.length - 1];
  if (!last) return false;
  if (last.text === "::") return true;
  if (last.text === ":" && before[before.length - 2]?.text === ":" && before[before.length - 2].to === last.from) return true;
  if (wordOf(last) !== "as") return false;
  // AS directly inside CAST( … .
  let depth = 0;
  for (let k = before.length - 2; k >= 0; k--) {
    const t = before[k];
    if (t.kind === "delimiter" && t.text === ")") depth++;
    else if (t.kind === "delimiter" && t.text === "(") {
      if (depth === 0) return wordOf(before[k - 1]) === "cast";
      depth--;
    }
  }
  return false;
}

/** The completion source of the console editor. */
export function sqlCompletionSource(
  schema: SchemaInfo | null | undefined,
  typeMatching = false,
  learning: LearningScope | null = null,
): CompletionSource {
  const catalog = prepareCatalog(schema);
  let cached: { doc: Text; pos: number; analysis: StatementAnalysis } | null = null;
  return (context: CompletionContext): CompletionResult | null => {
    const started = performance.now();
    const { state, pos, explicit } = context;
    if (!cached || cached.doc !== state.doc || cached.pos !== pos) {
      cached = { doc: state.doc, pos, analysis: analyzeStatement(state, pos, catalog.index) };
    }
    const analysis = cached.analysis;
    const site = completionSite(state, pos, explicit, analysis);
    if (!site) return null;
    const start = state.field(completionStartField, false);
    const matching = typeMatching || (!!start && start.doc === state.doc && start.pos === pos && start.typeMatching);
    const scope = scopeAt(analysis, site.nameStart);
    let clause = scope ? clauseAt(scope, site.nameStart) : "";
    if (scope && wordOf(analysis.tokens[0]) === "insert") {
      const values = scope.tokens.findIndex((t) => wordOf(t) === "values");
      const group = scope.tokens.find((t, k) => t.kind === "group" && t.text[0] === "(" && (values < 0 || k < values));
      if (group && group.from < site.nameStart && site.nameStart < group.to) clause = "insertcolumns";
    }
    let visible = scope ? visibleRelationsWithDepth(scope, site.nameStart) : [];
    if (clause === "using" && scope) visible = scope.relations.filter((r) => r.from < site.nameStart).map((relation) => ({ relation, depth: 0 }));
    const before = site.before;
    const next = analysis.leaves.find((t) => t.from >= site.end);
    const req: Request = {
      catalog,
      site,
      scope,
      visible,
      relationPosition: scope ? expectsRelation(scope, site.nameStart) : false,
      typePosition: typePositionAt(before),
      clause,
      afterCall: wordOf(before[before.length - 1]) === "call",
      analysis,
      next,
      typeMatching: matching,
      pos,
    };
    let built: { candidates: Candidate[]; routines: Prepared[] };
    if (req.typePosition) built = { candidates: typeCandidates(req), routines: [] };
    else if (site.qualifiers.length) built = qualifiedCandidates(req);
    else if (req.afterCall) built = { candidates: [], routines: catalog.procedures };
    else if (req.relationPosition) built = relationCandidates(req);
    else built = expressionCandidates(req);
    const askTypes = scope && !req.relationPosition && !req.typePosition && clause !== "insertcolumns" && clause !== "using" && !req.afterCall;
    const expected = askTypes ? expectedTypes(scope, site.nameStart, catalog.index) : [];
    const key = learning ? contextKey(req, expected) : "";
    const ranked = rank([built.candidates.map(prepared), built.routines], {
      prefix: site.prefix,
      expected,
      typeMatching: matching,
      learning,
      context: key,
      using: clause === "using",
    });
    const options: SqlCompletion[] = ranked.map((entry) => {
      const c = entry.candidate;
      return {
        label: c.completion.label,
        type: c.completion.type,
        detail: c.completion.detail,
        info: c.completion.info,
        candidate: c,
        site,
        learning: learning ? { scope: learning, context: key, candidate: learningKeyOf(c) } : null,
        apply: applyOption,
      };
    });
    performance.measure("sorvel-completion", { start: started, end: performance.now() });
    if (options.length === 0) return null;
    return { from: site.from, to: site.to, options, filter: false };
  };
}

// ---- Inserting ----------------------------------------------------------------------------------------------

let replaceToEnd = false;

function applyOption(view: EditorView, completion: Completion, from: number, to: number): void {
  applyCandidate(view, completion as SqlCompletion, from, to);
}

function hasArguments(c: Candidate): boolean {
  return (c.arguments ?? "").trim() !== "";
}

/** Where the identifier under the caret ends now (after its closing quote when quoted). */
function identifierEnd(doc: Text, caret: number, quoted: boolean): number {
  const after = doc.sliceString(caret, Math.min(doc.length, caret + MAX_SCAN * 5));
  if (!quoted) {
    let k = 0;
    while (k < after.length && isIdentChar(after.charCodeAt(k))) k++;
    return caret + k;
  }
  for (let k = 0; k < after.length; k++) {
    if (after[k] === "\n") return caret + k;
    if (after[k] !== '"') continue;
    if (after[k + 1] === '"') k++;
    else return caret + k + 1;
  }
  return caret + after.length;
}

function applyCandidate(view: EditorView, option: SqlCompletion, from: number, to: number): void {
  const { candidate: c, site } = option;
  const doc = view.state.doc;
  // The list may be older than the last keys typed: the range ends at the caret as it is now.
  const caret = Math.max(from, Math.min(view.state.selection.main.head, doc.length));
  const identEnd = Math.max(caret, identifierEnd(doc, caret, site.quoted));
  let start = from;
  let end = replaceToEnd ? identEnd : site.selected ? to : caret;
  const fn = c.completion.type === "function" && !c.insert;
  let text: string;
  let selection: { anchor: number; head: number } | null = null;
  const parts = c.parts ? [...c.parts] : null;
  if (site.quoted && !c.insert) {
    // Inside "…": the opening quote is replaced and the last part written quoted.
    start = from - 1;
    const rest = doc.sliceString(end, identEnd);
    const names = parts ?? [c.completion.label];
    if (fn && rest !== "") {
      names[names.length - 1] += rest.endsWith('"') ? rest.slice(0, -1).replace(/""/g, '"') : rest;
      end = identEnd;
    }
    const head = names.slice(0, -1).map(insertableName);
    const last = names[names.length - 1];
    if (names.length === 1 && !fn && rest.endsWith('"') && end < identEnd) {
      text = `"${last.replaceAll('"', '""')}`;
    } else {
      text = [...head, quoteIdentifier(last)].join(".");
      if (doc.sliceString(end, end + 1) === '"') end += 1;
    }
  } else if (c.insert !== undefined) {
    text = c.insert;
  } else if (parts) {
    if (fn && end < identEnd) {
      parts[parts.length - 1] += doc.sliceString(end, identEnd);
      end = identEnd;
    }
    text = parts.map(insertableName).join(".");
  } else text = c.completion.label;
  if (fn) {
    const after = doc.sliceString(end, Math.min(doc.length, end + MAX_SCAN));
    const open = /^\s*\(/.exec(after);
    if (open) {
      let caret = end + open[0].length;
      const close = /^\s*\)/.exec(doc.sliceString(caret, Math.min(doc.length, caret + MAX_SCAN)));
      if (!hasArguments(c) && close) caret += close[0].length;
      const delta = start + text.length - end;
      selection = { anchor: caret + delta, head: caret + delta };
    } else if (isCountStar(c.schema, c.functionName, c.routineKind, c.arguments)) {
      text += "(*)";
      selection = { anchor: start + text.length - 2, head: start + text.length - 1 };
    } else {
      text += "()";
      const caret = hasArguments(c) ? start + text.length - 1 : start + text.length;
      selection = { anchor: caret, head: caret };
    }
  }
  const cursor = selection ?? { anchor: start + text.length, head: start + text.length };
  view.dispatch({
    changes: { from: start, to: end, insert: text },
    selection: EditorSelection.single(cursor.anchor, cursor.head),
    userEvent: "input.complete",
    scrollIntoView: true,
    effects: setCompletionStart.of(null),
  });
  option.learning?.scope.select(option.learning.context, option.learning.candidate);
}

/** Accepts the selected candidate; with `toEnd` the rest of the identifier under the caret is replaced too. */
export function acceptCandidate(view: EditorView, toEnd: boolean): boolean {
  // An open list counts even while a newer one is being made for the last key typed.
  if (!selectedCompletion(view.state)) return false;
  replaceToEnd = toEnd;
  try {
    return acceptCompletion(view);
  } finally {
    replaceToEnd = false;
  }
}

const DOT_TYPES = new Set(["namespace", "class", "variable"]);

/** Inserts the selected schema, table or alias followed by "." and completes again. */
export function acceptWithDot(view: EditorView, schemaOnly: boolean): boolean {
  if (!view.state.selection.main.empty) return false;
  const option = selectedCompletion(view.state) as SqlCompletion | null;
  const c = option?.candidate;
  if (!option || !c || !c.parts || !DOT_TYPES.has(c.completion.type)) return false;
  const { site } = option;
  const doc = view.state.doc;
  const caret = view.state.selection.main.head;
  const rest = doc.sliceString(caret, identifierEnd(doc, caret, site.quoted));
  if (site.quoted && rest !== "" && rest !== '"') return false;
  let parts = c.parts;
  const onlySchema = schemaOnly && site.qualifiers.length === 0 && parts.length > 1 && parts[0].toLocaleLowerCase().startsWith(site.prefix);
  if (onlySchema) parts = [parts[0]];
  let start = site.from;
  let end = Math.max(start, caret);
  let text: string;
  if (site.quoted) {
    start -= 1;
    text = [...parts.slice(0, -1).map(insertableName), quoteIdentifier(parts[parts.length - 1])].join(".");
    if (doc.sliceString(end, end + 1) === '"') end += 1;
  } else text = parts.map(insertableName).join(".");
  if (doc.sliceString(end, end + 1) === ".") end += 1;
  text += ".";
  view.dispatch({
    changes: { from: start, to: end, insert: text },
    selection: EditorSelection.cursor(start + text.length),
    userEvent: "input.complete",
    scrollIntoView: true,
  });
  if (!onlySchema) option.learning?.scope.select(option.learning.context, option.learning.candidate);
  startCompletion(view);
  return true;
}
