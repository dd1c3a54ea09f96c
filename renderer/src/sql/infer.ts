// Expression types worked out from the tokens, the scope and the loaded catalog.
import type { CatalogIndex } from "./catalog";
import {
  AGGREGATE_FUNCTIONS,
  WINDOW_FUNCTIONS,
  bestOf,
  builtinResultType,
  callArguments,
  isCountStar,
  namedArgumentTypes,
  preferRound,
} from "./functions";
import type { Scope } from "./model";
import { castTargetType, matchSignature, resolveOverloads, routineCandidates, type SignatureMatch } from "./signatures";
import { isComment, isGroup, nameOf, namePath, splitAtCommas, splitArguments, wordOf, type Name, type Token } from "./tokens";
import {
  EXPRESSION,
  UNKNOWN,
  commonType,
  comparable,
  elementType,
  inTextFamily,
  isArrayType,
  isDateTime,
  normalizeType,
  onLadder,
} from "./types";

export const MAX_EXPRESSION_DEPTH = 32;
export const MAX_EXPRESSION_TOKENS = 2048;

export interface InferContext {
  scope: Scope;
  catalog: CatalogIndex;
  depth: number;
}

const LEVELS: string[][] = [
  ["or"],
  ["and"],
  ["=", "<>", "!=", "<", ">", "<=", ">=", "like", "ilike", "~", "~*", "!~", "!~*", "is", "in", "between", "@>", "<@", "&&"],
  ["||"],
  ["+", "-"],
  ["*", "/", "%"],
  ["^"],
  ["->", "->>", "#>", "#>>"],
];
const COMPARISONS = new Set(["=", "<>", "!=", "<", ">", "<=", ">=", "is distinct from", "is not distinct from"]);
const PATTERNS = new Set(["like", "ilike", "~", "~*", "!~", "!~*"]);

export function opText(token: Token | undefined): string {
  if (!token) return "";
  if (token.kind === "operator") return token.text;
  return wordOf(token);
}

function isOperatorLike(token: Token | undefined): boolean {
  return token?.kind === "operator" || token?.kind === "punctuation" || token?.kind === "." || token?.kind === "delimiter";
}

export function typeOf(tokens: Token[], ctx: InferContext): string {
  return infer(tokens, { ...ctx, depth: ctx.depth + 1 });
}

export function inferExpressionType(tokens: Token[], scope: Scope, catalog: CatalogIndex): string {
  return infer(tokens, { scope, catalog, depth: 0 });
}

export function inferColumnType(tokens: Token[], scope: Scope, catalog: CatalogIndex): string {
  const type = inferExpressionType(tokens, scope, catalog);
  return type === UNKNOWN ? "text" : type;
}

/** CASE … END nesting before each token (the CASE and END words themselves count as inside). */
function caseDepths(tokens: Token[]): number[] {
  const depths: number[] = [];
  let depth = 0;
  for (const t of tokens) {
    const w = wordOf(t);
    if (w === "case") depth++;
    depths.push(depth);
    if (w === "end" && depth > 0) depth--;
  }
  return depths;
}

function wholeCase(tokens: Token[]): boolean {
  if (tokens.length < 2 || wordOf(tokens[0]) !== "case" || wordOf(tokens[tokens.length - 1]) !== "end") return false;
  const depths = caseDepths(tokens);
  for (let i = 1; i < tokens.length - 1; i++) {
    const after = wordOf(tokens[i]) === "end" ? depths[i] - 1 : depths[i];
    if (after < 1) return false;
  }
  return true;
}

export function subqueryType(group: Token, ctx: InferContext): string | null {
  const sub = ctx.scope.subqueries.get(group.from);
  if (!sub) return null;
  return sub.projection.length === 1 ? sub.projection[0].dataType : EXPRESSION;
}

function findOperator(tokens: Token[], level: string[], depths: number[]): number {
  let found = -1;
  const betweenAnds = new Set<number>();
  if (level[0] === "and") {
    let pending = false;
    for (let i = 0; i < tokens.length; i++) {
      if (depths[i] !== 0) continue;
      const w = wordOf(tokens[i]);
      if (w === "between") pending = true;
      else if (w === "and" && pending) {
        betweenAnds.add(i);
        pending = false;
      }
    }
  }
  for (let j = 1; j < tokens.length; j++) {
    if (depths[j] !== 0 || betweenAnds.has(j)) continue;
    if (!level.includes(opText(tokens[j]))) continue;
    if (tokens[j].kind === "string" || tokens[j].kind === "quotedIdentifier") continue;
    if (isOperatorLike(tokens[j - 1])) continue;
    found = j;
  }
  return found;
}

function infer(raw: Token[], ctx: InferContext): string {
  const tokens = raw.filter((t) => !isComment(t) && t.kind !== ";");
  if (tokens.length === 0 || ctx.depth > MAX_EXPRESSION_DEPTH || tokens.length > MAX_EXPRESSION_TOKENS) return EXPRESSION;
  if (wholeCase(tokens)) return caseRule(tokens, ctx);
  const depths = caseDepths(tokens);
  for (const level of LEVELS) {
    const j = findOperator(tokens, level, depths);
    if (j >= 1) return binary(tokens, j, ctx, depths);
  }
  return unaryAndPrimary(tokens, ctx, depths);
}

function binary(tokens: Token[], j: number, ctx: InferContext, depths: number[]): string {
  const op = opText(tokens[j]);
  let left = tokens.slice(0, j);
  if (wordOf(left[left.length - 1]) === "not" && (op === "like" || op === "ilike" || op === "in" || op === "between")) {
    left = left.slice(0, -1);
  }
  const right = tokens.slice(j + 1);
  if (op === "is") {
    const words = right.map(wordOf);
    const test = words[words.length - 1];
    const simple = right.length === 1 || (right.length === 2 && words[0] === "not");
    if (simple && ["null", "true", "false", "unknown"].includes(test)) {
      const l = typeOf(left, ctx);
      return l !== EXPRESSION && (test === "null" || l === "boolean" || l === UNKNOWN) ? "boolean" : EXPRESSION;
    }
    const distinct = words[0] === "distinct" ? 1 : words[0] === "not" && words[1] === "distinct" ? 2 : 0;
    if (distinct && words[distinct] === "from") {
      const name = distinct === 1 ? "is distinct from" : "is not distinct from";
      return operatorRule(name, typeOf(left, ctx), typeOf(right.slice(distinct + 1), ctx));
    }
    return EXPRESSION;
  }
  if (op === "between") {
    let rest = right;
    if (wordOf(rest[0]) === "symmetric") rest = rest.slice(1);
    const rightDepths = caseDepths(rest);
    const and = rest.findIndex((t, i) => rightDepths[i] === 0 && wordOf(t) === "and");
    if (and < 0) return EXPRESSION;
    const l = typeOf(left, ctx);
    return comparable(l, typeOf(rest.slice(0, and), ctx)) && comparable(l, typeOf(rest.slice(and + 1), ctx))
      ? "boolean"
      : EXPRESSION;
  }
  if (op === "in") {
    const group = right[right.length - 1];
    if (right.length !== 1 || !isGroup(group)) return EXPRESSION;
    const l = typeOf(left, ctx);
    const sub = subqueryType(group, ctx);
    const items = sub !== null ? [sub] : splitAtCommas(group.children ?? []).map((item) => typeOf(item, ctx));
    return items.every((t) => comparable(l, t)) ? "boolean" : EXPRESSION;
  }
  const quantifier = wordOf(right[0]);
  if ((COMPARISONS.has(op) || PATTERNS.has(op)) && ["any", "all", "some"].includes(quantifier)) {
    const group = right[1];
    if (right.length !== 2 || !isGroup(group)) return EXPRESSION;
    let r = subqueryType(group, ctx);
    if (r === null) {
      const t = typeOf(group.children ?? [], ctx);
      if (!isArrayType(t)) return EXPRESSION;
      r = elementType(t);
    }
    return operatorRule(op, typeOf(left, ctx), r);
  }
  void depths;
  return operatorRule(op, typeOf(left, ctx), typeOf(right, ctx));
}

const isTimestamp = (t: string) => t === "timestamp without time zone" || t === "timestamp with time zone";

export function operatorRule(op: string, leftRaw: string, rightRaw: string): string {
  if (leftRaw === EXPRESSION || rightRaw === EXPRESSION) return EXPRESSION;
  const l = leftRaw === UNKNOWN ? UNKNOWN : normalizeType(leftRaw) ?? EXPRESSION;
  const r = rightRaw === UNKNOWN ? UNKNOWN : normalizeType(rightRaw) ?? EXPRESSION;
  if (l === EXPRESSION || r === EXPRESSION) return EXPRESSION;
  const boolish = (t: string) => t === "boolean" || t === UNKNOWN;
  const textish = (t: string) => t === UNKNOWN || inTextFamily(t);
  if (op === "or" || op === "and") return boolish(l) && boolish(r) ? "boolean" : EXPRESSION;
  if (COMPARISONS.has(op)) return comparable(l, r) ? "boolean" : EXPRESSION;
  if (PATTERNS.has(op)) return comparable(l, r) && textish(l) && textish(r) ? "boolean" : EXPRESSION;
  if (op === "->" || op === "->>" || op === "#>" || op === "#>>") {
    if ((l === "json" || l === "jsonb") && [UNKNOWN, "integer", "text", "text[]"].includes(r)) {
      return op === "->>" || op === "#>>" ? "text" : l;
    }
    return EXPRESSION;
  }
  if (op === "@>" || op === "<@" || op === "&&") {
    return comparable(l, r) && (isArrayType(l) || l === "jsonb") ? "boolean" : EXPRESSION;
  }
  if (op === "||") {
    if (isArrayType(l) && isArrayType(r)) return commonType([l, r]);
    if (l === "jsonb" && r === "jsonb") return "jsonb";
    return (textish(l) || textish(r)) && !isArrayType(l) && !isArrayType(r) ? "text" : EXPRESSION;
  }
  if (!["+", "-", "*", "/", "%", "^"].includes(op)) return EXPRESSION;
  const common = commonType([l, r]);
  if (onLadder(common)) {
    if (op === "%" && (common === "real" || common === "double precision")) return EXPRESSION;
    if (op === "^") return common === "numeric" ? "numeric" : "double precision";
    return common;
  }
  const small = (t: string) => t === "smallint" || t === "integer";
  if (op === "+" || op === "-") {
    if (l === "date" && small(r)) return "date";
    if (op === "+" && small(l) && r === "date") return "date";
    if (op === "-" && l === "date" && r === "date") return "integer";
    if (l === "interval" && r === "interval") return "interval";
    if (isDateTime(l) && r === "interval") return l === "date" ? "timestamp without time zone" : l;
    if (op === "-" && isTimestamp(l) && isTimestamp(r)) return "interval";
  }
  if (op === "*" && ((l === "interval" && onLadder(r)) || (onLadder(l) && r === "interval"))) return "interval";
  if (op === "/" && l === "interval" && onLadder(r)) return "interval";
  return EXPRESSION;
}

function caseRule(tokens: Token[], ctx: InferContext): string {
  const inner = tokens.slice(1, -1);
  const depths = caseDepths(inner);
  const marks: { word: string; at: number }[] = [];
  inner.forEach((t, i) => {
    const w = wordOf(t);
    if (depths[i] === 0 && (w === "when" || w === "then" || w === "else")) marks.push({ word: w, at: i });
  });
  const firstWhen = marks.findIndex((m) => m.word === "when");
  if (firstWhen < 0 || marks[0].word !== "when") return EXPRESSION;
  const operand = inner.slice(0, marks[0].at);
  const operandType = operand.length ? typeOf(operand, ctx) : null;
  const values: string[] = [];
  for (let k = 0; k < marks.length; k++) {
    const part = inner.slice(marks[k].at + 1, k + 1 < marks.length ? marks[k + 1].at : inner.length);
    const { word } = marks[k];
    if (word === "when") {
      if (marks[k + 1]?.word !== "then") return EXPRESSION;
      const condition = typeOf(part, ctx);
      if (operandType === null) {
        if (condition !== "boolean" && condition !== UNKNOWN) return EXPRESSION;
      } else if (!comparable(operandType, condition)) return EXPRESSION;
    } else values.push(typeOf(part, ctx));
  }
  return values.length ? commonType(values) : EXPRESSION;
}

const CONSTANTS: Record<string, string> = {
  current_date: "date",
  current_timestamp: "timestamp with time zone",
  current_time: "time with time zone",
  localtimestamp: "timestamp without time zone",
  localtime: "time without time zone",
};

function numberType(text: string): string {
  if (/[.eE]/.test(text) && !/^0[xob]/i.test(text)) return Number.isFinite(Number(text)) ? "numeric" : EXPRESSION;
  let value: bigint;
  try {
    value = BigInt(text.replace(/_/g, ""));
  } catch {
    return EXPRESSION;
  }
  if (value >= -2147483648n && value <= 2147483647n) return "integer";
  if (value >= -9223372036854775808n && value <= 9223372036854775807n) return "bigint";
  return "numeric";
}

function singleToken(t: Token, ctx: InferContext): string {
  if (t.kind === "group") {
    const sub = subqueryType(t, ctx);
    return sub ?? typeOf(t.children ?? [], ctx);
  }
  if (t.kind === "number") return numberType(t.text);
  if (t.kind === "string" || t.kind === "null" || wordOf(t) === "null") return UNKNOWN;
  if (t.kind === "boolean" || wordOf(t) === "true" || wordOf(t) === "false") return "boolean";
  const constant = CONSTANTS[wordOf(t)];
  if (constant && t.kind !== "quotedIdentifier") return constant;
  return columnReference([t], ctx);
}

function unaryAndPrimary(tokens: Token[], ctx: InferContext, depths: number[]): string {
  const last = tokens[tokens.length - 1];
  // AT TIME ZONE / AT LOCAL
  for (let k = tokens.length - 1; k >= 1; k--) {
    if (depths[k] !== 0 || wordOf(tokens[k]) !== "at") continue;
    const next = wordOf(tokens[k + 1]);
    let zone: string;
    if (next === "local") {
      if (k + 2 !== tokens.length) return EXPRESSION;
      zone = "text";
    } else if (next === "time" && wordOf(tokens[k + 2]) === "zone") {
      zone = typeOf(tokens.slice(k + 3), ctx);
    } else continue;
    if (!(zone === UNKNOWN || zone === "interval" || inTextFamily(zone))) return EXPRESSION;
    const base = typeOf(tokens.slice(0, k), ctx);
    if (base === "timestamp without time zone") return "timestamp with time zone";
    if (base === "timestamp with time zone") return "timestamp without time zone";
    if (base === "time with time zone") return base;
    return EXPRESSION;
  }
  for (let k = tokens.length - 2; k >= 1; k--) {
    if (depths[k] === 0 && tokens[k].kind === "operator" && tokens[k].text === "::") {
      const left = typeOf(tokens.slice(0, k), ctx);
      return left === EXPRESSION ? EXPRESSION : castTargetType(tokens.slice(k + 1), ctx.catalog);
    }
  }
  const first = wordOf(tokens[0]);
  if (tokens.length > 1 && first === "not") {
    const t = typeOf(tokens.slice(1), ctx);
    return t === "boolean" || t === UNKNOWN ? "boolean" : EXPRESSION;
  }
  if (tokens.length > 1 && tokens[0].kind === "operator" && (tokens[0].text === "+" || tokens[0].text === "-")) {
    const t = typeOf(tokens.slice(1), ctx);
    return onLadder(t) ? t : EXPRESSION;
  }
  if (tokens.length === 2 && isGroup(tokens[1])) {
    const group = tokens[1];
    if (first === "exists") return ctx.scope.subqueries.has(group.from) ? "boolean" : EXPRESSION;
    if (first === "cast") {
      const inner = group.children ?? [];
      const as = inner.map(wordOf).lastIndexOf("as");
      if (as < 1) return EXPRESSION;
      return typeOf(inner.slice(0, as), ctx) === EXPRESSION ? EXPRESSION : castTargetType(inner.slice(as + 1), ctx.catalog);
    }
  }
  if (tokens.length === 2 && first === "array" && (isGroup(tokens[1]) || isGroup(tokens[1], "["))) {
    const group = tokens[1];
    const sub = subqueryType(group, ctx);
    const element = sub ?? commonType(splitAtCommas(group.children ?? []).map((item) => arrayItemType(item, ctx)));
    return element === EXPRESSION ? EXPRESSION : element.endsWith("[]") ? element : `${element}[]`;
  }
  if (tokens.length > 1 && isGroup(last, "[")) {
    const base = typeOf(tokens.slice(0, -1), ctx);
    if (!isArrayType(base)) return EXPRESSION;
    const inner = last.children ?? [];
    if (inner.some((t) => t.text === ":" || t.text === "::")) return base;
    const index = typeOf(inner, ctx);
    return ["smallint", "integer", "bigint", UNKNOWN].includes(index) ? elementType(base) : EXPRESSION;
  }
  if (tokens.length === 1) return singleToken(tokens[0], ctx);
  if (last.kind === "string") return castTargetType(tokens.slice(0, -1), ctx.catalog);
  for (let k = 1; k < tokens.length; k++) {
    if (depths[k] === 0 && wordOf(tokens[k]) === "collate") {
      const t = typeOf(tokens.slice(0, k), ctx);
      return inTextFamily(t) ? t : EXPRESSION;
    }
  }
  if (tokens.length === 2 && isGroup(tokens[1]) && tokens[0].kind !== "quotedIdentifier") {
    const special = ["coalesce", "greatest", "least", "nullif"].includes(first) ? first : "";
    if (special) return conditionalCall(special, tokens[1], ctx);
  }
  const call = analyzeFunctionCall(tokens, ctx.scope, ctx.catalog, ctx.depth);
  if (call) return call.type;
  return columnReference(tokens, ctx);
}

/** Items of ARRAY[…]: a nested bracket list is an array of its own. */
function arrayItemType(item: Token[], ctx: InferContext): string {
  if (item.length === 1 && isGroup(item[0], "[")) {
    const inner = commonType(splitAtCommas(item[0].children ?? []).map((i) => arrayItemType(i, ctx)));
    return inner === EXPRESSION ? EXPRESSION : inner.endsWith("[]") ? inner : `${inner}[]`;
  }
  return typeOf(item, ctx);
}

function conditionalCall(name: string, group: Token, ctx: InferContext): string {
  const items = (group.children ?? []).length ? splitArguments(group.children ?? []) : [];
  const types = items.map((item) => typeOf(item, ctx));
  if (name !== "nullif") return types.length ? commonType(types) : EXPRESSION;
  if (types.length !== 2 || !comparable(types[0], types[1])) return EXPRESSION;
  if (types[0] === UNKNOWN) return commonType(types);
  if (onLadder(types[0]) && types[1] === "numeric") return "numeric";
  return types[0];
}

export function columnReference(tokens: Token[], ctx: InferContext): string {
  const path = namePath(tokens);
  if (!path || path.length > 3) return EXPRESSION;
  const last = path[path.length - 1].name;
  for (let scope: Scope | null = ctx.scope; scope; scope = scope.parent) {
    if (path.length === 1) {
      const found = scope.relations.flatMap((r) => r.columns.filter((c) => c.name === last));
      if (found.length === 1) return normalizeType(found[0].dataType) ?? EXPRESSION;
      if (found.length > 1) return EXPRESSION;
      continue;
    }
    const relation =
      path.length === 2
        ? scope.relations.find((r) => r.name === path[0].name)
        : scope.relations.find((r) => !r.alias && r.table?.schema === path[0].name && r.table?.name === path[1].name);
    if (!relation) continue;
    const found = relation.columns.filter((c) => c.name === last);
    return found.length === 1 ? normalizeType(found[0].dataType) ?? EXPRESSION : EXPRESSION;
  }
  return EXPRESSION;
}

/** A call's overloads and type: its arguments are typed by inference, and a call inside an argument is analysed again. */
export interface FunctionCallAnalysis {
  path: Name[];
  group: number;
  args: Token[];
  type: string;
  matches: SignatureMatch[];
}

export function analyzeFunctionCall(
  tokens: Token[],
  scope: Scope,
  catalog: CatalogIndex,
  depth = 0,
): FunctionCallAnalysis | undefined {
  const g = tokens.findIndex((t) => isGroup(t));
  if (g < 1) return undefined;
  const path = namePath(tokens.slice(0, g));
  if (!path) return undefined;
  const group = tokens[g];
  const ctx: InferContext = { scope, catalog, depth };
  const base = { path, group: g, args: (group.children ?? []).filter((t) => !isComment(t)) };
  const fail = { ...base, type: EXPRESSION, matches: [] };
  const args = callArguments(group);
  if (args === null) return fail;
  const last = path[path.length - 1].name;
  const pgCatalog = path.length === 1 || path[0].name === "pg_catalog";
  const candidates = routineCandidates(path, catalog);
  let matches: SignatureMatch[] = [];
  let types: string[];
  if (last === "count" && pgCatalog && isCountStar(group)) {
    types = [UNKNOWN];
    for (const routine of catalog.routinesByName.get("count") ?? []) {
      if (routine.schema === "pg_catalog" && routine.arguments.trim() === "") {
        matches.push({ routine, arguments: [], parameterTypes: [], score: 100, returnType: "bigint" });
      }
    }
  } else {
    types = args.map((a) => typeOf(a.tokens, ctx));
    const variadicCall = args.some((a) => a.variadic);
    if (args.some((a) => a.name !== null)) {
      for (const routine of candidates) {
        const slots = namedArgumentTypes(routine, args, types);
        const match = slots && matchSignature(routine, slots, catalog, false, variadicCall);
        if (match) matches.push(match);
      }
      matches.sort((a, b) => b.score - a.score);
    } else matches = resolveOverloads(path, types, catalog, false, variadicCall);
  }
  matches = preferRound(last, types, matches);
  const best = bestOf(matches);
  let type: string;
  if (best.length && best.every((m) => m.returnType === best[0].returnType)) type = best[0].returnType;
  else if (matches.length || candidates.length) type = EXPRESSION;
  else type = pgCatalog ? builtinResultType(path, types) : EXPRESSION;
  const after = tokens.slice(g + 1);
  const routine = best[0]?.routine;
  const known = candidates.length > 0;
  let over = false;
  let filter = false;
  for (let i = 0; i < after.length; i += 2) {
    const w = wordOf(after[i]);
    const next = after[i + 1];
    if (w === "over" && next && (isGroup(next) || nameOf(next))) over = true;
    else if (w === "filter" && isGroup(next)) {
      const inner = next.children ?? [];
      if (wordOf(inner[0]) !== "where") return fail;
      const condition = typeOf(inner.slice(1), ctx);
      if (condition !== "boolean" && condition !== UNKNOWN) return fail;
      filter = true;
    } else return fail;
  }
  const isWindow = routine ? routine.kind === "window" : !known && WINDOW_FUNCTIONS.has(last);
  const isAggregate = routine ? routine.kind === "aggregate" : !known && AGGREGATE_FUNCTIONS.has(last);
  if (isWindow && !over) return { ...base, type: EXPRESSION, matches };
  if (over && !(isWindow || isAggregate || (!routine && (WINDOW_FUNCTIONS.has(last) || AGGREGATE_FUNCTIONS.has(last))))) {
    return { ...base, type: EXPRESSION, matches };
  }
  if (filter && !(isAggregate || (!routine && AGGREGATE_FUNCTIONS.has(last)))) return { ...base, type: EXPRESSION, matches };
  return { ...base, type, matches };
}
