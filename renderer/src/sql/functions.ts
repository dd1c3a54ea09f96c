// Function calls: arguments (named and variadic), window and aggregate names, overload preferences, built-in result types.
// The analysis of a call, which types its arguments, is part of inference (infer.ts).
import type { RoutineInfo } from "./catalog";
import { inputArguments, type SignatureMatch } from "./signatures";
import { isComment, nameOf, splitArguments, wordOf, type Name, type Token } from "./tokens";
import { EXPRESSION, UNKNOWN, commonType, elementType, inTextFamily, isArrayType, normalizeType, onLadder, typeCompatibility } from "./types";

export const WINDOW_FUNCTIONS = new Set([
  "row_number", "rank", "dense_rank", "percent_rank", "cume_dist", "ntile", "lead", "lag", "first_value", "last_value", "nth_value",
]);
export const AGGREGATE_FUNCTIONS = new Set([
  "count", "sum", "avg", "min", "max", "array_agg", "json_agg", "jsonb_agg", "string_agg", "bool_and", "bool_or", "every",
]);

export interface CallArgument {
  name: string | null;
  tokens: Token[];
  variadic: boolean;
}

/** Splits a call's argument tokens; null when VARIADIC stands anywhere but once at the last argument. */
export function callArguments(group: Token): CallArgument[] | null {
  let inner = (group.children ?? []).filter((t) => !isComment(t));
  if (["distinct", "all"].includes(wordOf(inner[0]))) inner = inner.slice(1);
  const order = inner.findIndex((t) => wordOf(t) === "order");
  if (order >= 0) inner = inner.slice(0, order);
  if (inner.length === 0) return [];
  const parts = splitArguments(inner);
  const out: CallArgument[] = [];
  for (let i = 0; i < parts.length; i++) {
    let tokens = parts[i];
    const variadic = wordOf(tokens[0]) === "variadic";
    if (variadic) {
      if (i !== parts.length - 1) return null;
      tokens = tokens.slice(1);
    }
    if (tokens.some((t) => wordOf(t) === "variadic")) return null;
    const arrow = tokens[1]?.kind === "operator" && (tokens[1].text === "=>" || tokens[1].text === ":=");
    const name = arrow ? nameOf(tokens[0])?.name ?? null : null;
    out.push({ name, tokens: name !== null ? tokens.slice(2) : tokens, variadic });
  }
  return out;
}

/** Matches named arguments to inputs by name; null when the routine cannot take them. */
export function namedArgumentTypes(routine: RoutineInfo, args: CallArgument[], types: string[]): string[] | null {
  const inputs = inputArguments(routine);
  const slots: (string | undefined)[] = [];
  for (let i = 0; i < args.length; i++) {
    const at = args[i].name === null ? i : inputs.findIndex((input) => input.name === args[i].name);
    if (at < 0 || slots[at] !== undefined) return null;
    slots[at] = types[i];
  }
  for (let i = 0; i < slots.length; i++) if (slots[i] === undefined) return null;
  return slots as string[];
}

/** The matches that share the best score. */
export function bestOf(matches: SignatureMatch[]): SignatureMatch[] {
  if (matches.length === 0) return [];
  return matches.filter((m) => m.score === matches[0].score);
}

/** count(*): the star is no argument. */
export function isCountStar(group: Token): boolean {
  const inner = (group.children ?? []).filter((t) => !isComment(t));
  return inner.length === 1 && inner[0].kind === "operator" && inner[0].text === "*";
}

/** round(integer) ties: the double precision variant, as PostgreSQL picks it. */
export function preferRound(name: string, types: string[], matches: SignatureMatch[]): SignatureMatch[] {
  if (name !== "round" || types.length !== 1 || !["smallint", "integer", "bigint"].includes(types[0])) return matches;
  const best = bestOf(matches);
  const preferred = best.find((m) => m.routine.schema === "pg_catalog" && m.returnType === "double precision");
  if (!preferred || best.length < 2) return matches;
  return [preferred, ...matches.filter((m) => m !== preferred)];
}

const integerLike = (t: string) => t === "smallint" || t === "integer" || t === UNKNOWN;
const textLike = (t: string) => t === UNKNOWN || inTextFamily(t);

export function builtinResultType(path: Name[], types: string[]): string {
  if (path.length > 2 || (path.length === 2 && path[0].name !== "pg_catalog")) return EXPRESSION;
  if (types.some((t) => t === EXPRESSION)) return EXPRESSION;
  const name = path[path.length - 1].name;
  const n = types.length;
  const T = types[0] === UNKNOWN ? UNKNOWN : normalizeType(types[0]) ?? UNKNOWN;
  switch (name) {
    case "count":
      return n === 1 ? "bigint" : EXPRESSION;
    case "sum":
      if (n !== 1) return EXPRESSION;
      if (T === "smallint" || T === "integer") return "bigint";
      if (T === "bigint") return "numeric";
      return onLadder(T) || T === "interval" || T === "money" ? T : EXPRESSION;
    case "avg":
      if (n !== 1) return EXPRESSION;
      if (["smallint", "integer", "bigint", "numeric"].includes(T)) return "numeric";
      if (T === "real" || T === "double precision") return "double precision";
      return T === "interval" ? "interval" : EXPRESSION;
    case "min":
    case "max":
      return n === 1 && (onLadder(T) || inTextFamily(T) || ["date", "time without time zone", "time with time zone",
        "timestamp without time zone", "timestamp with time zone", "interval", "uuid", "money", "inet"].includes(T))
        ? T
        : EXPRESSION;
    case "lead":
    case "lag":
      if (n < 1 || n > 3 || T === UNKNOWN) return EXPRESSION;
      if (n >= 2 && !integerLike(types[1])) return EXPRESSION;
      if (n === 3 && typeCompatibility(types[2], T) < 0) return EXPRESSION;
      return T;
    case "first_value":
    case "last_value":
      return n === 1 && T !== UNKNOWN ? T : EXPRESSION;
    case "nth_value":
      return n === 2 && T !== UNKNOWN && integerLike(types[1]) ? T : EXPRESSION;
    case "lower":
    case "upper":
    case "trim":
    case "btrim":
    case "ltrim":
    case "rtrim":
      return (n === 1 || n === 2) && types.every(textLike) ? "text" : EXPRESSION;
    case "substring":
    case "substr":
      return (n === 2 || n === 3) && textLike(types[0]) && types.slice(1).every(integerLike) ? "text" : EXPRESSION;
    case "concat":
    case "concat_ws":
    case "format":
      return n >= 1 ? "text" : EXPRESSION;
    case "string_agg":
      return n === 2 && types.every(textLike) ? "text" : EXPRESSION;
    case "length":
    case "char_length":
    case "character_length":
    case "octet_length":
      return n === 1 && (textLike(T) || T === "bytea") ? "integer" : EXPRESSION;
    case "array_length":
      return n === 2 && isArrayType(T) && integerLike(types[1]) ? "integer" : EXPRESSION;
    case "cardinality":
      return n === 1 && isArrayType(T) ? "integer" : EXPRESSION;
    case "ntile":
      return n === 1 && integerLike(T) ? "integer" : EXPRESSION;
    case "abs":
      return n === 1 && onLadder(T) ? T : EXPRESSION;
    case "round":
    case "ceil":
    case "ceiling":
    case "floor":
    case "trunc":
      if (n === 1 && onLadder(T)) {
        if (T === "real" || T === "double precision") return "double precision";
        if (name === "round" && ["smallint", "integer", "bigint"].includes(T)) return "double precision";
        if (T === "numeric") return "numeric";
        return EXPRESSION;
      }
      if (n === 2 && (name === "round" || name === "trunc") && T !== "real" && T !== "double precision" && integerLike(types[1])) {
        return "numeric";
      }
      return EXPRESSION;
    case "row_number":
    case "rank":
    case "dense_rank":
      return n === 0 ? "bigint" : EXPRESSION;
    case "percent_rank":
    case "cume_dist":
      return n === 0 ? "double precision" : EXPRESSION;
    case "bool_and":
    case "bool_or":
    case "every":
      return n === 1 && (T === "boolean" || T === UNKNOWN) ? "boolean" : EXPRESSION;
    case "array_agg":
      return n === 1 && T !== UNKNOWN ? (isArrayType(T) ? T : `${T}[]`) : EXPRESSION;
    case "json_agg":
    case "json_object_agg":
    case "json_build_object":
    case "json_build_array":
      return "json";
    case "jsonb_agg":
    case "jsonb_object_agg":
    case "jsonb_build_object":
    case "jsonb_build_array":
      return "jsonb";
    case "unnest":
      return n >= 1 && isArrayType(T) ? elementType(T) : EXPRESSION;
    case "generate_series": {
      if (n !== 2 && n !== 3) return EXPRESSION;
      const C = commonType(types.slice(0, 2));
      if (["integer", "bigint", "numeric"].includes(C)) return n === 2 || typeCompatibility(types[2], C) >= 0 ? C : EXPRESSION;
      if (C === "timestamp without time zone" || C === "timestamp with time zone") {
        return n === 3 && normalizeType(types[2]) === "interval" ? C : EXPRESSION;
      }
      return EXPRESSION;
    }
    case "now":
    case "transaction_timestamp":
    case "statement_timestamp":
    case "clock_timestamp":
      return n === 0 ? "timestamp with time zone" : EXPRESSION;
    default:
      return EXPRESSION;
  }
}
