// What a query block projects: select items with their names and types, or VALUES columns.
import type { CatalogIndex } from "./catalog";
import { inferColumnType, inferExpressionType } from "./infer";
import type { ProjectionColumn, Scope } from "./model";
import { CLAUSE_ENDING_WORDS, isDistinctFrom, isDot, isGroup, nameOf, namePath, splitAtCommas, wordOf, type Token } from "./tokens";
import { EXPRESSION, commonType, normalizeType } from "./types";

export function outputsOf(projection: ProjectionColumn[]) {
  return projection.filter((c) => c.name !== null).map((c) => ({ name: c.name as string, dataType: c.dataType }));
}

const IMPLICIT_ALIAS_BLOCKERS = new Set([
  "and", "or", "not", "is", "like", "ilike", "similar", "between", "in", "when", "then", "else", "case", "distinct",
  "all", "any", "some", "exists", "array", "at", "zone", "select", "by", "collate", "over", "local",
]);

export function projectBlock(catalog: CatalogIndex, scope: Scope, tokens: Token[]) {
  const first = wordOf(tokens[0]);
  if (first === "values") {
    const rows = splitAtCommas(tokens.slice(1)).filter((r) => r.length === 1 && isGroup(r[0]));
    const cells = rows.map((r) => splitAtCommas(r[0].children ?? []));
    const width = cells[0]?.length ?? 0;
    const sameWidth = cells.every((c) => c.length === width);
    for (let k = 0; k < width; k++) {
      const type = sameWidth
        ? commonType(cells.map((c) => inferExpressionType(c[k], scope, catalog)))
        : EXPRESSION;
      scope.projection.push({ name: `column${k + 1}`, dataType: type, rawType: type, tokens: cells[0][k] });
    }
    scope.outputs = outputsOf(scope.projection);
    return;
  }
  if (first !== "select") return;
  let end = tokens.length;
  for (let k = 1; k < tokens.length; k++) {
    const w = wordOf(tokens[k]);
    if ((w === "from" && !isDistinctFrom(tokens, k)) || CLAUSE_ENDING_WORDS.has(w) || w === "into") {
      end = k;
      break;
    }
  }
  let list = tokens.slice(1, end);
  if (wordOf(list[0]) === "distinct" && wordOf(list[1]) === "on" && isGroup(list[2])) list = list.slice(3);
  for (let item of splitAtCommas(list)) {
    if (["all", "distinct"].includes(wordOf(item[0]))) item = item.slice(1);
    if (item.length === 0) continue;
    if (item.length === 1 && item[0].text === "*") {
      for (const r of scope.relations) for (const c of r.columns) scope.projection.push(starColumn(c.name, c.dataType, item));
      continue;
    }
    const last = item[item.length - 1];
    if (last.text === "*" && isDot(item[item.length - 2])) {
      const path = namePath(item.slice(0, -2));
      const relation = path && scope.relations.find((r) => r.name === path[path.length - 1].name);
      for (const c of relation?.columns ?? []) scope.projection.push(starColumn(c.name, c.dataType, item));
      continue;
    }
    scope.projection.push(projectItem(catalog, scope, item));
  }
  scope.outputs = outputsOf(scope.projection);
}

function starColumn(name: string, dataType: string, tokens: Token[]): ProjectionColumn {
  const type = normalizeType(dataType) ?? EXPRESSION;
  return { name, dataType: type, rawType: type, tokens };
}

/** The name PostgreSQL gives an unaliased select item, where it is one of ours. */
export function itemName(item: Token[]): Token | null {
  const path = namePath(item);
  if (path) return item[item.length - 1];
  const cast = item.findIndex((t) => t.kind === "operator" && t.text === "::");
  if (cast > 0) return itemName(item.slice(0, cast));
  const collate = item.findIndex((t, k) => k > 0 && wordOf(t) === "collate");
  if (collate > 0) return itemName(item.slice(0, collate));
  if (wordOf(item[0]) === "cast" && item.length === 2 && isGroup(item[1])) {
    const inner = item[1].children ?? [];
    const as = inner.map(wordOf).lastIndexOf("as");
    return as > 0 ? itemName(inner.slice(0, as)) : null;
  }
  const g = item.findIndex((t) => isGroup(t));
  if (g > 0 && namePath(item.slice(0, g))) {
    let k = g + 1;
    while (k < item.length) {
      const w = wordOf(item[k]);
      if ((w !== "filter" && w !== "over") || !(isGroup(item[k + 1]) || nameOf(item[k + 1]))) return null;
      k += 2;
    }
    return item[g - 1];
  }
  return null;
}

function projectItem(catalog: CatalogIndex, scope: Scope, item: Token[]): ProjectionColumn {
  const words = item.map(wordOf);
  const as = words.lastIndexOf("as");
  if (as > 0) {
    const value = item.slice(0, as);
    const nameToken = item[as + 1];
    const name = nameOf(nameToken)?.name ?? null;
    return column(catalog, scope, value, name, name ? nameToken : undefined);
  }
  if (item.length > 1) {
    const last = item[item.length - 1];
    const before = item[item.length - 2];
    const lastName = nameOf(last);
    const blocked =
      before.kind === "operator" || isDot(before) || before.text === ":" || IMPLICIT_ALIAS_BLOCKERS.has(wordOf(before));
    if (lastName && !blocked && before.to < last.from) {
      const hasCast = item.some((t) => t.text === "::" || t.text === ":");
      const rest = item.slice(0, -1);
      if (
        !hasCast ||
        (inferExpressionType(item, scope, catalog) === EXPRESSION && inferExpressionType(rest, scope, catalog) !== EXPRESSION)
      ) {
        return column(catalog, scope, rest, lastName.name, last);
      }
    }
  }
  const named = itemName(item);
  return column(catalog, scope, item, named ? nameOf(named)?.name ?? null : null, undefined);
}

function column(catalog: CatalogIndex, scope: Scope, value: Token[], name: string | null, nameToken?: Token): ProjectionColumn {
  return {
    name,
    dataType: inferColumnType(value, scope, catalog),
    rawType: inferExpressionType(value, scope, catalog),
    nameToken,
    tokens: value,
  };
}
