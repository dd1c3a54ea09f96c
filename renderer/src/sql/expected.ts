// The types the SQL expects at a position: comparisons, conditions, call arguments, INSERT values.
import type { CatalogIndex } from "./catalog";
import { callArguments } from "./functions";
import { inferColumnType, inferExpressionType, opText } from "./infer";
import type { Scope } from "./model";
import { inputArguments, matchSignature, routineCandidates } from "./signatures";
import { isComment, isDot, isGroup, nameOf, splitArguments, wordOf, type Name, type Token } from "./tokens";
import { EXPRESSION, UNKNOWN, commonType, elementType, normalizeType, typeCompatibility } from "./types";

const COMPARISON_OPERATORS = new Set(["=", "<>", "!=", "<", ">", "<=", ">="]);
const OPERAND_BOUNDARIES = new Set(["select", "where", "having", "on", "and", "or", "then", "else", "when", "set", "returning", "values"]);
const ARITHMETIC = new Set(["+", "-", "*", "/", "%", "^", "||"]);

interface Level {
  tokens: Token[];
  entered: number;
}

function closed(group: Token): boolean {
  const last = group.text[group.text.length - 1];
  return group.text.length > 1 && last === { "(": ")", "[": "]", "{": "}" }[group.text[0]];
}

function contains(group: Token, position: number): boolean {
  return group.kind === "group" && group.from < position && (position < group.to || !closed(group));
}

function levelsAt(tokens: Token[], position: number): Level[] {
  const levels: Level[] = [];
  let current = tokens.filter((t) => !isComment(t));
  for (;;) {
    const entered = current.findIndex((t) => contains(t, position));
    levels.push({ tokens: current, entered });
    if (entered < 0) return levels;
    current = (current[entered].children ?? []).filter((t) => !isComment(t));
  }
}

/** The operand that ends right before token k, typed as a result column. */
function operandBefore(tokens: Token[], k: number, scope: Scope, catalog: CatalogIndex): string {
  let depth = 0;
  let start = 0;
  for (let i = k - 1; i >= 0; i--) {
    const w = wordOf(tokens[i]);
    if (w === "end") depth++;
    else if (w === "case" && depth > 0) depth--;
    else if (depth === 0 && (OPERAND_BOUNDARIES.has(w) || (tokens[i].kind === "punctuation" && tokens[i].text === ","))) {
      start = i + 1;
      break;
    }
  }
  return inferColumnType(tokens.slice(start, k), scope, catalog);
}

function clean(types: string[]): string[] {
  const out: string[] = [];
  for (const t of types) {
    if (t === EXPRESSION || t === UNKNOWN) continue;
    const n = normalizeType(t);
    if (n && !out.includes(n)) out.push(n);
  }
  return out;
}

function levelRule(tokens: Token[], position: number, scope: Scope, catalog: CatalogIndex): string[] {
  const prior = tokens.filter((t) => t.to <= position);
  const k = prior.length - 1;
  if (k < 0) return [];
  const prev = prior[k];
  const op = opText(prev);
  if (COMPARISON_OPERATORS.has(op) || ["like", "ilike", "similar"].includes(op)) {
    return clean([operandBefore(prior, k, scope, catalog)]);
  }
  const b = prior.map(wordOf).lastIndexOf("between");
  if (b >= 0 && (op === "between" || op === "and") && !prior.slice(b + 1, k).some((t) => ["and", "or"].includes(wordOf(t)))) {
    return clean([operandBefore(prior, b, scope, catalog)]);
  }
  if (["where", "having", "on", "and", "or", "not"].includes(op)) return ["boolean"];
  if (prev.kind === "operator" && ARITHMETIC.has(op)) {
    const operand = operandBefore(prior, k, scope, catalog);
    return op === "||" || typeCompatibility(operand, "numeric") > 0 ? clean([operand]) : [];
  }
  return caseRule(tokens, prior, scope, catalog);
}

function caseRule(tokens: Token[], prior: Token[], scope: Scope, catalog: CatalogIndex): string[] {
  const stack: number[] = [];
  prior.forEach((t, i) => {
    const w = wordOf(t);
    if (w === "case") stack.push(i);
    else if (w === "end") stack.pop();
  });
  const open = stack[stack.length - 1];
  if (open === undefined) return [];
  const parts: { word: string; tokens: Token[]; from: number }[] = [];
  const operand: Token[] = [];
  let depth = 0;
  for (let i = open + 1; i < tokens.length; i++) {
    const w = wordOf(tokens[i]);
    if (w === "case") depth++;
    if (w === "end") {
      if (depth === 0) break;
      depth--;
    }
    if (depth === 0 && (w === "when" || w === "then" || w === "else")) {
      parts.push({ word: w, tokens: [], from: tokens[i].to });
      continue;
    }
    if (parts.length) parts[parts.length - 1].tokens.push(tokens[i]);
    else operand.push(tokens[i]);
  }
  const position = prior[prior.length - 1].to;
  let here = -1;
  parts.forEach((p, i) => {
    if (p.from <= position) here = i;
  });
  if (here < 0) return [];
  if (parts[here].word === "when") return operand.length ? clean([inferColumnType(operand, scope, catalog)]) : ["boolean"];
  return clean(
    parts
      .filter((p, i) => i !== here && p.word !== "when" && p.tokens.length > 0)
      .map((p) => inferColumnType(p.tokens, scope, catalog)),
  );
}

function pathBefore(tokens: Token[], end: number): { path: Name[]; start: number } {
  const path: Name[] = [];
  let i = end;
  while (i >= 0) {
    const n = nameOf(tokens[i]);
    if (!n) break;
    path.unshift(n);
    if (isDot(tokens[i - 1])) i -= 2;
    else {
      i--;
      break;
    }
  }
  return { path, start: i + 1 };
}

function argumentRule(level: Level, position: number, scope: Scope, catalog: CatalogIndex): string[] {
  const tokens = level.tokens;
  const g = level.entered;
  const group = tokens[g];
  if (!isGroup(group)) return [];
  const inner = (group.children ?? []).filter((t) => !isComment(t));
  const caret = splitArguments(inner.filter((t) => t.to <= position)).length - 1;
  const quantifier = wordOf(tokens[g - 1]);
  if (["any", "all", "some"].includes(quantifier)) {
    if (!COMPARISON_OPERATORS.has(opText(tokens[g - 2]))) return [];
    return clean([operandBefore(tokens, g - 2, scope, catalog)]).map((t) => `${t}[]`);
  }
  if (quantifier === "in") return clean([operandBefore(tokens, g - 1, scope, catalog)]);
  const { path } = pathBefore(tokens, g - 1);
  if (path.length === 0) return [];
  const args = callArguments(group) ?? [];
  while (args.length <= caret) args.push({ name: null, tokens: [], variadic: false });
  const variadicCall = args.some((a) => a.variadic);
  const answers: { type: string; score: number; polymorphic: boolean }[] = [];
  const candidates = routineCandidates(path, catalog);
  for (const routine of candidates) {
    const inputs = inputArguments(routine);
    const slots: string[] = [];
    let caretInput = -1;
    let named = false;
    let ok = true;
    const used = new Set<number>();
    args.forEach((a, i) => {
      if (!ok) return;
      if (a.name === null && named) ok = false;
      if (a.name !== null) named = true;
      const at = a.name !== null ? inputs.findIndex((input) => input.name === a.name) : Math.min(i, inputs.length - 1);
      if (at < 0 || (used.has(at) && inputs[at].mode !== "variadic")) ok = false;
      if (a.variadic && (i !== args.length - 1 || inputs[at]?.mode !== "variadic")) ok = false;
      if (!ok) return;
      used.add(at);
      const type = i === caret ? EXPRESSION : inferExpressionType(a.tokens, scope, catalog);
      if (i === caret) caretInput = at;
      if (a.name === null && i >= inputs.length) slots.push(type);
      else slots[at] = type;
    });
    if (!ok || caretInput < 0) continue;
    for (let i = 0; i < slots.length; i++) if (slots[i] === undefined) slots[i] = EXPRESSION;
    const match = matchSignature(routine, slots, catalog, true, variadicCall);
    if (!match) continue;
    const input = inputs[caretInput];
    let type = match.parameterTypes[caretInput] ?? EXPRESSION;
    if (input.mode === "variadic" && !variadicCall) type = elementType(type);
    answers.push({ type, score: match.score, polymorphic: input.dataType.startsWith("any") });
  }
  if (answers.length) {
    const best = Math.max(...answers.map((a) => a.score));
    const top = answers.filter((a) => a.score === best);
    const types = clean(top.map((a) => a.type));
    if (types.length > 1 && top.some((a) => a.polymorphic)) return [];
    return types;
  }
  if (candidates.length || (catalog.routinesByName.get(path[path.length - 1].name) ?? []).length) return [];
  if (path.length > 2 || (path.length === 2 && path[0].name !== "pg_catalog")) return [];
  return builtinExpectation(path[path.length - 1].name, caret, args.map((a) => a.tokens), scope, catalog);
}

function builtinExpectation(name: string, at: number, args: Token[][], scope: Scope, catalog: CatalogIndex): string[] {
  switch (name) {
    case "coalesce":
    case "greatest":
    case "least":
    case "nullif": {
      const others = args.filter((_, i) => i !== at).map((a) => inferExpressionType(a, scope, catalog));
      const typed = others.filter((t) => t !== EXPRESSION && normalizeType(t) !== null);
      return typed.length ? clean([commonType(others)]) : [];
    }
    case "lower":
    case "upper":
    case "length":
      return at === 0 ? ["text"] : [];
    case "trim":
    case "btrim":
    case "ltrim":
    case "rtrim":
      return at <= 1 ? ["text"] : [];
    case "substring":
    case "substr":
      return at === 0 ? ["text"] : at <= 2 ? ["integer"] : [];
    case "sum":
    case "avg":
    case "abs":
      return at === 0 ? ["numeric"] : [];
    case "round":
      return at === 0 ? ["numeric"] : at === 1 ? ["integer"] : [];
    default:
      return [];
  }
}

function insertRule(scope: Scope, position: number): string[] {
  const tokens = scope.tokens;
  if (wordOf(tokens[0]) !== "insert") return [];
  const v = tokens.findIndex((t) => wordOf(t) === "values");
  if (v < 0) return [];
  const row = tokens.slice(v + 1).find((t) => contains(t, position));
  if (!row) return [];
  const index = (row.children ?? []).filter((t) => t.to <= position && t.kind === "punctuation" && t.text === ",").length;
  const list = tokens.slice(0, v).reverse().find((t) => isGroup(t));
  const relation = scope.relations[0];
  if (!relation) return [];
  let column;
  if (list) {
    const names = splitArguments(list.children ?? []).map((p) => nameOf(p[0])?.name);
    column = relation.columns.find((c) => c.name === names[index]);
  } else column = relation.columns[index];
  return column ? clean([column.dataType]) : [];
}

function findHolder(tokens: Token[], start: number): { tokens: Token[]; index: number } | null {
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.kind !== "group") continue;
    if (t.children?.[0]?.from === start) return { tokens, index: i };
    if (t.from < start && start < t.to) return findHolder(t.children ?? [], start);
  }
  return null;
}

function scalarSubqueryRule(scope: Scope, position: number, catalog: CatalogIndex): string[] {
  const parent = scope.parent;
  if (!parent || wordOf(scope.tokens[0]) !== "select") return [];
  const before = scope.tokens.filter((t) => t.to <= position);
  if (!before.every((t) => ["select", "distinct", "all"].includes(wordOf(t)))) return [];
  const holder = findHolder(parent.tokens, scope.from);
  if (!holder) return [];
  const prev = holder.tokens[holder.index - 1];
  const op = opText(prev);
  if (!COMPARISON_OPERATORS.has(op) && op !== "in") return [];
  return clean([operandBefore(holder.tokens, holder.index - 1, parent, catalog)]);
}

export function expectedTypes(scope: Scope, position: number, catalog: CatalogIndex): string[] {
  const levels = levelsAt(scope.tokens, position);
  for (let i = levels.length - 1; i >= 0; i--) {
    const answer = levelRule(levels[i].tokens, position, scope, catalog);
    if (answer.length) return answer;
    if (i > 0) {
      const viaCall = argumentRule(levels[i - 1], position, scope, catalog);
      if (viaCall.length) return viaCall;
    }
  }
  const insert = insertRule(scope, position);
  if (insert.length) return insert;
  return scalarSubqueryRule(scope, position, catalog);
}
