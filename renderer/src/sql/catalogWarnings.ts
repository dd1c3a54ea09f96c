// Warnings about column references and routine calls checked against the loaded catalog.
import type { EditorState } from "@codemirror/state";
import { catalogIndex, type CatalogIndex, type SchemaInfo } from "./catalog";
import type { Relation, Scope, StatementAnalysis } from "./model";
import { schemaDetailsLoaded, tableDetailsLoaded } from "./partialCatalog";
import { clauseAt, scopeAt, visibleRelations } from "./scope";
import { inputArguments, routineCandidates } from "./signatures";
import type { StatementRange } from "./split";
import { analyzeStatement } from "./structure";
import { isDot, isGroup, nameOf, wordOf, type Name, type Token } from "./tokens";
import { pluralWord } from "../text/plural";

export interface CatalogWarning {
  from: number;
  to: number;
  severity: "warning";
  message: string;
}

/** Documents above this many characters get no catalog warnings. */
export const CATALOG_WARNING_TEXT_LIMIT = 100_000;
export const CATALOG_WARNING_STATEMENTS = 100;
export const MAX_CATALOG_WARNINGS = 100;

const CHECKED_CLAUSES = new Set(["select", "where", "having", "on", "returning", "set", "order", "group"]);
const TYPE_WORDS = new Set(
  "precision varying with without time zone character char to year month day hour minute second".split(" "),
);
const NAME_KINDS = new Set(["identifier", "quotedIdentifier", "keyword", "type", "builtin"]);
const REFUSED_ARGUMENT_WORDS = new Set(["variadic", "distinct", "order", "from", "for"]);

/** Built-in functions that are syntax rather than catalog routines, with their argument range. */
const BUILTIN_ARITY: Record<string, [number, number]> = {
  lower: [1, 1],
  upper: [1, 1],
  abs: [1, 1],
  now: [0, 0],
  coalesce: [1, Infinity],
  nullif: [2, 2],
  greatest: [1, Infinity],
  least: [1, Infinity],
};

const quote = (text: string) => `“${text}”`;
const noun = (n: number) => pluralWord(n, "argument");

function isDelimiter(token: Token | undefined, text: string): boolean {
  return token?.kind === "delimiter" && token.text === text;
}

function isCast(token: Token | undefined): boolean {
  return token?.kind === "operator" && token.text === "::";
}

function isNameToken(token: Token | undefined): boolean {
  return Boolean(token && NAME_KINDS.has(token.kind) && nameOf(token));
}

/** Leaf indexes that name a type: after "::", its name, type words and modifiers. */
function typePositions(leaves: Token[]): Set<number> {
  const skipped = new Set<number>();
  const closing: Record<string, string> = { "(": ")", "[": "]" };
  for (let i = 0; i < leaves.length; i++) {
    let j: number;
    if (isCast(leaves[i])) j = i + 1;
    else if (leaves[i].text === ":" && leaves[i + 1]?.text === ":" && leaves[i].to === leaves[i + 1].from) j = i + 2;
    else continue;
    if (isNameToken(leaves[j])) {
      skipped.add(j++);
      if (isDot(leaves[j]) && isNameToken(leaves[j + 1])) {
        skipped.add(j++);
        skipped.add(j++);
      }
    }
    for (;;) {
      const t = leaves[j];
      if (t && TYPE_WORDS.has(wordOf(t))) {
        skipped.add(j++);
      } else if (t && t.kind === "delimiter" && closing[t.text]) {
        let depth = 0;
        const open = t.text;
        for (; j < leaves.length; j++) {
          skipped.add(j);
          if (leaves[j].kind !== "delimiter") continue;
          if (leaves[j].text === open) depth++;
          else if (leaves[j].text === closing[open] && --depth === 0) {
            j++;
            break;
          }
        }
      } else break;
    }
  }
  return skipped;
}

/** A SET target: a name, or a name in a parenthesised list, followed by "=" while SET is the clause. */
function isSetTarget(leaves: Token[], i: number, clause: string): boolean {
  if (clause !== "set") return false;
  const next = leaves[i + 1];
  if (next?.kind === "operator" && next.text === "=") return true;
  let j = i + 1;
  while (j < leaves.length && (isNameToken(leaves[j]) || leaves[j].text === ",")) j++;
  if (!isDelimiter(leaves[j], ")")) return false;
  let k = i - 1;
  while (k >= 0 && (isNameToken(leaves[k]) || leaves[k].text === ",")) k--;
  return isDelimiter(leaves[k], "(") && leaves[j + 1]?.kind === "operator" && leaves[j + 1].text === "=";
}

function usesJoinShortcuts(scope: Scope): boolean {
  return scope.tokens.some((t) => wordOf(t) === "using" || wordOf(t) === "natural");
}

function ownRelations(scope: Scope, clause: string, position: number): Relation[] {
  return clause === "on" || clause === "using" ? scope.relations.filter((r) => r.from < position) : scope.relations;
}

function columnWarnings(info: SchemaInfo, analysis: StatementAnalysis, out: CatalogWarning[]): void {
  const leaves = analysis.leaves;
  const typed = typePositions(leaves);
  for (let i = 0; i < leaves.length; i++) {
    const t = leaves[i];
    const name = isNameToken(t) ? (nameOf(t) as Name) : null;
    if (!name || typed.has(i)) continue;
    const prev = leaves[i - 1];
    const next = leaves[i + 1];
    if (wordOf(prev) === "as" || isCast(prev)) continue;
    if (isDot(next) || isDelimiter(next, "(") || (next?.kind === "operator" && (next.text === "=>" || next.text === ":="))) continue;
    const scope = scopeAt(analysis, t.from);
    if (!scope) continue;
    const clause = clauseAt(scope, t.from);
    if (!CHECKED_CLAUSES.has(clause) || isSetTarget(leaves, i, clause)) continue;

    if (isDot(prev)) {
      const qualifier = nameOf(leaves[i - 2]);
      if (!qualifier || isDot(leaves[i - 3]) || isCast(leaves[i - 3])) continue;
      const relation = visibleRelations(scope, t.from).find((r) => r.name === qualifier.name);
      const table = relation?.kind === "table" ? relation.table : undefined;
      if (!table || !tableDetailsLoaded(info, table)) continue;
      if (!table.columns.some((c) => c.name === name.name)) {
        out.push({
          from: t.from,
          to: t.to,
          severity: "warning",
          message: `Column ${quote(name.name)} does not exist on ${quote(table.name)} in the loaded schema.`,
        });
      }
      continue;
    }

    if ((clause === "order" || clause === "group") && scope.outputs.some((o) => o.name === name.name)) continue;
    if (usesJoinShortcuts(scope)) continue;
    if (prev && (["identifier", "quotedIdentifier", "number", "string"].includes(prev.kind) || isDelimiter(prev, ")"))) continue;
    for (let s: Scope | null = scope; s; s = s.parent) {
      const having = (s === scope ? ownRelations(s, clause, t.from) : s.relations).filter((r) =>
        r.columns.some((c) => c.name === name.name),
      );
      if (having.length === 0) continue;
      if (having.length > 1) {
        out.push({
          from: t.from,
          to: t.to,
          severity: "warning",
          message: `Column ${quote(name.name)} is ambiguous. Qualify it with ${having.map((r) => quote(r.name)).join(" or ")}.`,
        });
      }
      break;
    }
  }
}

function routineWarning(
  info: SchemaInfo,
  catalog: CatalogIndex,
  analysis: StatementAnalysis,
  list: Token[],
  k: number,
  out: CatalogWarning[],
): void {
  const group = list[k];
  const nameToken = list[k - 1];
  const last = isNameToken(nameToken) ? nameOf(nameToken) : null;
  if (!last || !group.text.endsWith(")")) return;
  const path: Name[] = [last];
  let start = k - 1;
  if (isDot(list[k - 2]) && isNameToken(list[k - 3])) {
    path.unshift(nameOf(list[k - 3]) as Name);
    start = k - 3;
  }
  const before = list[start - 1];
  if (before && (before.kind === "identifier" || before.kind === "quotedIdentifier")) return;
  const args = group.children ?? [];
  if (args.some((t) => (t.kind === "operator" && ["=>", ":=", "*"].includes(t.text)) || REFUSED_ARGUMENT_WORDS.has(wordOf(t)))) return;
  const scope = scopeAt(analysis, nameToken.from);
  if (!scope || !CHECKED_CLAUSES.has(clauseAt(scope, nameToken.from))) return;
  const lastArgument = args[args.length - 1];
  if (lastArgument?.kind === "punctuation" && lastArgument.text === ",") return;
  const count = args.length === 0 ? 0 : args.filter((t) => t.kind === "punctuation" && t.text === ",").length + 1;

  const complete = info.catalog?.complete !== false;
  const candidates = routineCandidates(path, catalog);
  if (candidates.length > 0) {
    if (!complete && !candidates.every((r) => schemaDetailsLoaded(info, r.schema))) return;
    const accepts = candidates.some((r) => {
      const inputs = inputArguments(r);
      const required = inputs.filter((a) => !a.optional && a.mode !== "variadic").length;
      const variadic = inputs[inputs.length - 1]?.mode === "variadic";
      return count >= required && (variadic || count <= inputs.length);
    });
    if (!accepts) {
      out.push({
        from: nameToken.from,
        to: nameToken.to,
        severity: "warning",
        message: `No loaded overload of ${quote(last.name)} accepts ${count} ${noun(count)}. Check its signature.`,
      });
    }
    return;
  }
  if (!complete || (path.length > 1 && path[0].name !== "pg_catalog")) return;
  const range = BUILTIN_ARITY[last.name];
  if (!range || (count >= range[0] && count <= range[1])) return;
  const exact = range[1] === Infinity ? `at least ${range[0]}` : String(range[0]);
  out.push({
    from: nameToken.from,
    to: nameToken.to,
    severity: "warning",
    message: `${quote(last.name)} expects ${exact} ${noun(range[0])}; this call has ${count}.`,
  });
}

function routineWarnings(info: SchemaInfo, catalog: CatalogIndex, analysis: StatementAnalysis, list: Token[], out: CatalogWarning[]): void {
  list.forEach((token, k) => {
    if (token.kind !== "group") return;
    routineWarnings(info, catalog, analysis, token.children ?? [], out);
    if (isGroup(token)) routineWarning(info, catalog, analysis, list, k, out);
  });
}

/**
 * The catalog warnings of a document; none without a catalog, with a stale one, above the size
 * limit, or when the text has lexical problems (`lexicalClean` false).
 */
export function catalogWarnings(
  state: EditorState,
  info: SchemaInfo | null | undefined,
  statements: readonly StatementRange[],
  lexicalClean: boolean,
): CatalogWarning[] {
  if (!info || info.catalog?.stale || !lexicalClean || state.doc.length > CATALOG_WARNING_TEXT_LIMIT) return [];
  const catalog = catalogIndex(info);
  const out: CatalogWarning[] = [];
  for (const range of statements.slice(0, CATALOG_WARNING_STATEMENTS)) {
    const analysis = analyzeStatement(state, range.from, catalog, range);
    columnWarnings(info, analysis, out);
    routineWarnings(info, catalog, analysis, analysis.tokens, out);
  }
  out.sort((a, b) => a.from - b.from || a.to - b.to);
  const kept: CatalogWarning[] = [];
  for (const warning of out) {
    const previous = kept[kept.length - 1];
    if (previous && previous.from === warning.from && previous.message === warning.message) continue;
    kept.push(warning);
    if (kept.length === MAX_CATALOG_WARNINGS) break;
  }
  return kept;
}
