// Query structure: CTEs, query blocks, FROM relations and projections of one statement.
import type { EditorState } from "@codemirror/state";
import { searchPathTable, tableKey, type CatalogIndex } from "./catalog";
import { documentText } from "./documentText";
import { bestOf } from "./functions";
import { analyzeFunctionCall } from "./infer";
import { outputsOf, projectBlock } from "./projection";
import { emptyScope, type Relation, type RelationColumn, type Scope, type StatementAnalysis } from "./model";
import { PARSE_BUDGET_MS, analyzeDocument, statementNodeAt } from "./statements";
import type { SignatureMatch } from "./signatures";
import { editorTree } from "./syntax";
import {
  CLAUSE_ENDING_WORDS,
  isDistinctFrom,
  isDot,
  isGroup,
  leaves,
  meaningfulTokens,
  nameOf,
  nodeTokens,
  parsedRangeTokens,
  splitAtCommas,
  tokensInRange,
  wordOf,
  type Token,
} from "./tokens";
import { EXPRESSION, commonType, normalizeType } from "./types";

interface Context {
  catalog: CatalogIndex;
  scopes: Scope[];
  subqueries: Map<number, Scope>;
}

export function isSubqueryGroup(token: Token | undefined): boolean {
  return isGroup(token) && ["select", "with", "values"].includes(wordOf(token?.children?.[0]));
}

interface FunctionResultColumns {
  columns: RelationColumn[];
  scalar: boolean;
}

/** The columns a function in FROM yields: its OUT arguments, a table's row, or one scalar column. */
function functionResultColumns(tokens: Token[], scope: Scope, catalog: CatalogIndex): FunctionResultColumns {
  const none = { columns: [], scalar: false };
  const call = analyzeFunctionCall(tokens, scope, catalog);
  if (!call || call.type === EXPRESSION) return none;
  const best = bestOf(call.matches);
  const outputArguments = (m: SignatureMatch) =>
    m.arguments.filter((a) => a.mode === "out" || a.mode === "inout").map((a) => ({ name: a.name, dataType: a.dataType }));
  if (best.length) {
    const outputs = outputArguments(best[0]);
    if (best.some((m) => JSON.stringify(outputArguments(m)) !== JSON.stringify(outputs))) return none;
    if (outputs.length) {
      return {
        columns: outputs.filter((o) => o.name !== null).map((o) => ({ name: o.name as string, dataType: o.dataType })),
        scalar: false,
      };
    }
  }
  const returned = best.length ? normalizeType(best[0].routine.returnType) ?? call.type : call.type;
  const table =
    catalog.tables.get(
      (() => {
        const dot = returned.indexOf(".");
        return dot > 0 ? tableKey(returned.slice(0, dot), returned.slice(dot + 1)) : "";
      })(),
    ) ?? (returned.includes(".") ? undefined : searchPathTable(catalog, returned));
  if (table) {
    return { columns: table.columns.map((c) => ({ name: c.name, dataType: c.dataType, originalName: c.name })), scalar: false };
  }
  if (returned === "record" || returned === "void") return none;
  return { columns: [{ name: call.path[call.path.length - 1].name, dataType: call.type }], scalar: true };
}

export function analyzeStatement(
  state: EditorState,
  position: number,
  catalog: CatalogIndex,
  range?: { from: number; to: number },
): StatementAnalysis {
  const text = documentText(state.doc);
  const { tree, complete } = editorTree(state, PARSE_BUDGET_MS);
  let raw: Token[];
  let from: number;
  let to: number;
  if (!range && complete) {
    const node = statementNodeAt(state, position);
    if (!node) return { scopes: [], root: null, tokens: [], leaves: [], from: position, to: position };
    raw = nodeTokens(node, text);
    ({ from, to } = node);
  } else {
    // Without a finished tree, the statement is parsed on its own.
    const target = range ?? [...analyzeDocument(state).statements].reverse().find((r) => r.from <= position);
    if (!target) return { scopes: [], root: null, tokens: [], leaves: [], from: position, to: position };
    raw = complete ? tokensInRange(tree, text, target.from, target.to) : parsedRangeTokens(text, target.from, target.to);
    ({ from, to } = target);
  }
  return analyzeTokens(raw, catalog, from, Math.max(to, position));
}

export function analyzeTokens(raw: Token[], catalog: CatalogIndex, from: number, end: number): StatementAnalysis {
  const tokens = meaningfulTokens(raw);
  const ctx: Context = { catalog, scopes: [], subqueries: new Map() };
  const root = analyzeQuery(ctx, tokens, null, new Map(), end, null);
  return { scopes: ctx.scopes, root, tokens, leaves: leaves(tokens), from, to: end };
}

function groupNames(group: Token): { names: string[]; tokens: Token[] } {
  const names: string[] = [];
  const tokens: Token[] = [];
  for (const part of splitAtCommas(group.children ?? [])) {
    const n = nameOf(part[0]);
    if (n) {
      names.push(n.name);
      tokens.push(part[0]);
    }
  }
  return { names, tokens };
}

/** A CTE's columns: the body's columns by position, renamed by the column list. */
function renamed(body: Scope, names: string[]) {
  return body.projection
    .map((c, i) => ({ name: names[i] ?? c.name, dataType: c.dataType }))
    .filter((c): c is { name: string; dataType: string } => c.name !== null);
}

function analyzeQuery(
  ctx: Context,
  tokens: Token[],
  parent: Scope | null,
  visible: Map<string, Relation>,
  end: number,
  recursiveCte: Relation | null,
): Scope {
  const ctes = new Map(visible);
  let i = 0;
  if (wordOf(tokens[0]) === "with") {
    i = 1;
    const recursive = wordOf(tokens[i]) === "recursive";
    if (recursive) i++;
    for (;;) {
      const nameToken = tokens[i];
      const n = nameOf(nameToken);
      if (!n) break;
      i++;
      const list = isGroup(tokens[i]) ? tokens[i++] : null;
      if (wordOf(tokens[i]) !== "as") break;
      i++;
      if (wordOf(tokens[i]) === "not") i++;
      if (wordOf(tokens[i]) === "materialized") i++;
      const body = tokens[i];
      if (!isGroup(body)) break;
      i++;
      const { names, tokens: columnTokens } = list ? groupNames(list) : { names: [], tokens: [] };
      const cte: Relation = {
        name: n.name,
        kind: "cte",
        columns: names.map((name) => ({ name, dataType: "CTE column" })),
        from: nameToken.from,
        alias: false,
        nameToken,
        columnTokens: list ? columnTokens : undefined,
      };
      const bodyCtes = new Map(ctes);
      if (recursive) bodyCtes.set(n.name, cte);
      const first = analyzeQuery(ctx, body.children ?? [], parent, bodyCtes, body.to, recursive ? cte : null);
      ctx.subqueries.set(body.from, first);
      cte.columns = renamed(first, names);
      cte.query = first;
      ctes.set(n.name, cte);
      if (tokens[i]?.text === ",") i++;
      else break;
    }
  }
  const blocks: Token[][] = [[]];
  for (const t of tokens.slice(i)) {
    if (["union", "intersect", "except"].includes(wordOf(t))) blocks.push([]);
    else blocks[blocks.length - 1].push(t);
  }
  const cleaned = blocks
    .map((b) => (["all", "distinct"].includes(wordOf(b[0])) && !isGroup(b[1]) ? b.slice(1) : b))
    .filter((b) => b.length > 0);
  if (cleaned.length === 0) {
    const scope = { ...emptyScope(tokens[0]?.from ?? end, end), parent, ctes, subqueries: ctx.subqueries };
    ctx.scopes.push(scope);
    return scope;
  }
  const scopes: Scope[] = [];
  cleaned.forEach((block, k) => {
    const to = k + 1 < cleaned.length ? cleaned[k + 1][0].from : end;
    scopes.push(analyzeBlock(ctx, block, parent, ctes, block[0].from, to));
    if (k === 0 && recursiveCte) {
      recursiveCte.columns = renamed(scopes[0], (recursiveCte.columnTokens ?? []).map((t) => nameOf(t)?.name ?? ""));
    }
  });
  const first = scopes[0];
  if (scopes.length > 1) {
    first.projection = first.projection.map((column, k) => {
      const sameWidth = scopes.every((s) => s.projection.length === first.projection.length);
      let type = sameWidth ? commonType(scopes.map((s) => s.projection[k].rawType)) : EXPRESSION;
      if (recursiveCte && type !== column.dataType) type = EXPRESSION;
      return { ...column, dataType: type };
    });
    first.outputs = outputsOf(first.projection);
  }
  return first;
}


function snapshot(scope: Scope): Scope {
  return { ...scope, relations: [...scope.relations] };
}

function catalogRelation(ctx: Context, path: string[], sourceTokens: Token[], from: number, ctes: Map<string, Relation>): Relation {
  const last = path[path.length - 1];
  if (path.length === 1 && ctes.has(last)) {
    const cte = ctes.get(last) as Relation;
    return { name: last, kind: "cte", columns: cte.columns, from, alias: false, sourceTokens, cte, query: cte.query };
  }
  const table =
    path.length === 2
      ? ctx.catalog.tables.get(tableKey(path[0], path[1]))
      : path.length === 1
        ? searchPathTable(ctx.catalog, last)
        : undefined;
  return {
    name: last,
    kind: "table",
    columns: table ? table.columns.map((c) => ({ name: c.name, dataType: c.dataType })) : [],
    table,
    from,
    alias: false,
    sourceTokens,
  };
}

function analyzeSubqueries(ctx: Context, tokens: Token[], parent: Scope, ctes: Map<string, Relation>, done: Set<number>) {
  for (const t of tokens) {
    if (t.kind !== "group") continue;
    if (isSubqueryGroup(t)) {
      if (done.has(t.from)) continue;
      done.add(t.from);
      ctx.subqueries.set(t.from, analyzeQuery(ctx, t.children ?? [], parent, ctes, t.to, null));
    } else analyzeSubqueries(ctx, t.children ?? [], parent, ctes, done);
  }
}

function analyzeBlock(
  ctx: Context,
  tokens: Token[],
  parent: Scope | null,
  ctes: Map<string, Relation>,
  from: number,
  to: number,
): Scope {
  const scope: Scope = { ...emptyScope(from, to), tokens, parent, ctes, subqueries: ctx.subqueries };
  ctx.scopes.push(scope);
  const done = new Set<number>();
  const insert = wordOf(tokens[0]) === "insert";
  let expecting = false;
  let inList = false;
  let opener = "";
  for (let i = 0; i < tokens.length; i++) {
    const w = wordOf(tokens[i]);
    if (["from", "join", "update", "into"].includes(w)) {
      if (w === "from" && isDistinctFrom(tokens, i)) continue;
      inList = expecting = true;
      opener = w;
      continue;
    }
    if (CLAUSE_ENDING_WORDS.has(w)) {
      inList = expecting = false;
      continue;
    }
    if (w === "on" || w === "using") {
      expecting = false;
      continue;
    }
    if (tokens[i].text === "," && tokens[i].kind === "punctuation" && inList) {
      expecting = true;
      continue;
    }
    if (!expecting) continue;
    expecting = false;
    let lateral = false;
    if (wordOf(tokens[i]) === "lateral") {
      lateral = true;
      i++;
    }
    if (wordOf(tokens[i]) === "only") i++;
    const start = tokens[i];
    if (!start) break;
    let relation: Relation;
    if (isSubqueryGroup(start)) {
      done.add(start.from);
      const first = analyzeQuery(ctx, start.children ?? [], lateral ? snapshot(scope) : null, ctes, start.to, null);
      ctx.subqueries.set(start.from, first);
      relation = { name: "", kind: "derived", columns: first.outputs.map((o) => ({ ...o })), from: start.from, alias: false, query: first };
      i++;
    } else {
      let j = i;
      const path: string[] = [];
      while (j < tokens.length) {
        const n = nameOf(tokens[j]);
        if (!n) break;
        path.push(n.name);
        j++;
        if (isDot(tokens[j]) && nameOf(tokens[j + 1])) j++;
        else break;
      }
      if (path.length === 0) {
        i--;
        continue;
      }
      const sourceTokens = tokens.slice(i, j);
      relation = catalogRelation(ctx, path, sourceTokens, start.from, ctes);
      if (isGroup(tokens[j]) && !(insert && opener === "into")) {
        const callTokens = tokens.slice(i, j + 1);
        analyzeSubqueries(ctx, [tokens[j]], snapshot(scope), ctes, done);
        const result = functionResultColumns(callTokens, snapshot(scope), ctx.catalog);
        relation = { name: path[path.length - 1], kind: "function", columns: result.columns, from: start.from, alias: false, sourceTokens };
        (relation as Relation & { scalar?: boolean }).scalar = result.scalar;
        j++;
        if (wordOf(tokens[j]) === "with" && wordOf(tokens[j + 1]) === "ordinality") {
          relation.columns = [...relation.columns, { name: "ordinality", dataType: "bigint" }];
          j += 2;
        }
      }
      i = j;
    }
    if (wordOf(tokens[i]) === "as") i++;
    const aliasName = nameOf(tokens[i]);
    if (aliasName && !["join", "on", "using", "tablesample"].includes(wordOf(tokens[i]))) {
      relation.name = aliasName.name;
      relation.alias = true;
      relation.aliasToken = tokens[i];
      relation.nameToken = tokens[i];
      if ((relation as Relation & { scalar?: boolean }).scalar && relation.columns.length === 1) {
        relation.columns = [{ ...relation.columns[0], name: aliasName.name }];
      }
      i++;
      if (isGroup(tokens[i])) {
        const { names, tokens: columnTokens } = groupNames(tokens[i]);
        relation.columnTokens = columnTokens;
        const columns = relation.columns.map((c, k) =>
          k < names.length ? { ...c, name: names[k], originalName: c.originalName ?? c.name } : c,
        );
        if (relation.kind !== "derived") {
          for (let k = columns.length; k < names.length; k++) columns.push({ name: names[k], dataType: EXPRESSION });
        }
        relation.columns = columns;
        i++;
      }
    }
    if (relation.name) scope.relations.push(relation);
    i--;
  }
  analyzeSubqueries(ctx, tokens, scope, ctes, done);
  projectBlock(ctx.catalog, scope, tokens);
  return scope;
}
