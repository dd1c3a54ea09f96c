// A small model of PostgreSQL type names that works without the server.

export const EXPRESSION = "expression";
export const UNKNOWN = "unknown";

const aliases: Record<string, string> = {
  int: "integer",
  int2: "smallint",
  int4: "integer",
  int8: "bigint",
  float4: "real",
  float8: "double precision",
  float: "double precision",
  bool: "boolean",
  decimal: "numeric",
  varchar: "character varying",
  char: "character",
  bpchar: "character",
  timestamptz: "timestamp with time zone",
  timestamp: "timestamp without time zone",
  timetz: "time with time zone",
  time: "time without time zone",
  varbit: "bit varying",
};

export const NUMERIC_LADDER = ["smallint", "integer", "bigint", "numeric", "real", "double precision"];
export const TEXT_FAMILY = ["text", "character", "character varying", "name", "citext"];
export const DATETIME_FAMILY = [
  "date",
  "time without time zone",
  "time with time zone",
  "timestamp without time zone",
  "timestamp with time zone",
  "interval",
];
export const RANGE_PSEUDO_TYPES = ["anyrange", "anymultirange", "anycompatiblerange", "anycompatiblemultirange"];
export const PSEUDO_TYPES = [
  "any",
  "anyelement",
  "anyarray",
  "anynonarray",
  "anyenum",
  "anycompatible",
  "anycompatiblearray",
  "anycompatiblenonarray",
  ...RANGE_PSEUDO_TYPES,
];
const OTHER_BASE_TYPES = [
  "boolean", "bytea", "json", "jsonb", "uuid", "xml", "bit", "bit varying", "money", "oid", "regclass", "regtype",
  "record", "void", "tsvector", "tsquery", "inet", "cidr", "macaddr", "macaddr8", "point", "line", "lseg", "box",
  "path", "polygon", "circle",
];
export const KNOWN_BASE_TYPES = new Set([...NUMERIC_LADDER, ...TEXT_FAMILY, ...DATETIME_FAMILY, ...OTHER_BASE_TYPES]);

const notTypes = new Set(["", EXPRESSION, UNKNOWN, "CTE column", "value type"]);

export function normalizeType(text: string | null | undefined): string | null {
  if (text === null || text === undefined) return null;
  let t = text.trim().replace(/^setof\s+/i, "");
  let previous;
  do {
    previous = t;
    t = t.replace(/\([^()]*\)/g, "");
  } while (t !== previous);
  t = t.replace(/\s*\.\s*/g, ".").replace(/\[\s*\]/g, "[]").replace(/\s+/g, " ").trim();
  if (notTypes.has(t)) return null;
  let array = false;
  while (t.endsWith("[]")) {
    array = true;
    t = t.slice(0, -2).trimEnd();
  }
  // A quoted part that is already in folded form ("any", "int4") is the same name unquoted.
  t = t.replace(/"([a-z_][a-z0-9_$]*)"/g, "$1");
  if (!t.includes('"')) t = t.toLowerCase().replace(/^pg_catalog\./, "");
  t = aliases[t] ?? t;
  if (t === "") return null;
  return array ? `${t}[]` : t;
}

export function isArrayType(type: string): boolean {
  return type.endsWith("[]");
}

export function elementType(type: string): string {
  return isArrayType(type) ? type.slice(0, -2) : type;
}

export function isPseudoType(type: string): boolean {
  return PSEUDO_TYPES.includes(type);
}

export function onLadder(type: string | null): boolean {
  return type !== null && NUMERIC_LADDER.includes(type);
}

export function inTextFamily(type: string | null): boolean {
  return type !== null && TEXT_FAMILY.includes(type);
}

export function isDateTime(type: string | null): boolean {
  return type !== null && DATETIME_FAMILY.includes(type);
}

const isTimestamp = (t: string) => t === "timestamp without time zone" || t === "timestamp with time zone";

/** 3 equal, 2 implicit conversion, 0 cannot tell, −1 incompatible. */
export function typeCompatibility(argument: string, parameter: string): number {
  const a = normalizeType(argument);
  const p = normalizeType(parameter);
  if (a === null || p === null || isPseudoType(elementType(a)) || isPseudoType(elementType(p))) return 0;
  if (a === p) return 3;
  if (isArrayType(a) !== isArrayType(p)) return -1;
  if (isArrayType(a)) return typeCompatibility(elementType(a), elementType(p));
  if (onLadder(a) && onLadder(p)) return NUMERIC_LADDER.indexOf(a) <= NUMERIC_LADDER.indexOf(p) ? 2 : -1;
  if (inTextFamily(a) && inTextFamily(p)) return 2;
  if (a === "date" && isTimestamp(p)) return 2;
  if (a === "timestamp without time zone" && p === "timestamp with time zone") return 2;
  return -1;
}

export function comparable(a: string, b: string): boolean {
  if (a === EXPRESSION || b === EXPRESSION) return false;
  return typeCompatibility(a, b) >= 0 || typeCompatibility(b, a) >= 0;
}

export function commonType(types: string[]): string {
  if (types.some((t) => t === EXPRESSION || t === "CTE column")) return EXPRESSION;
  const named = types.map(normalizeType).filter((t): t is string => t !== null);
  if (named.length === 0) return "text";
  if (named.every((t) => t === named[0])) return named[0];
  if (named.every(isArrayType)) {
    const inner = commonType(named.map(elementType));
    return inner === EXPRESSION ? EXPRESSION : `${inner}[]`;
  }
  if (named.every(onLadder)) return NUMERIC_LADDER[Math.max(...named.map((t) => NUMERIC_LADDER.indexOf(t)))];
  if (named.every(inTextFamily)) return "text";
  if (named.every((t) => t === "date" || isTimestamp(t))) {
    return named.includes("timestamp with time zone") ? "timestamp with time zone" : "timestamp without time zone";
  }
  return EXPRESSION;
}

export interface RoutineArgument {
  name: string | null;
  dataType: string;
  mode: "in" | "out" | "inout" | "variadic";
  optional: boolean;
}

/** Splits at commas outside quotes, parentheses and brackets. */
export function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = "";
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = "";
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (c === "," && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

function words(text: string): string[] {
  return text.match(/"(?:[^"]|"")*"|[^\s"]+/g) ?? [];
}

export function parseRoutineArguments(text: string): RoutineArgument[] {
  if (text.trim() === "") return [];
  return splitTopLevel(text).map((part) => {
    let rest = part.trim();
    let mode: RoutineArgument["mode"] = "in";
    const m = /^(inout|in|out|variadic)\s+/i.exec(rest);
    if (m) {
      mode = m[1].toLowerCase() as RoutineArgument["mode"];
      rest = rest.slice(m[0].length);
    }
    let list = words(rest);
    const defaultAt = list.findIndex((w) => w.toUpperCase() === "DEFAULT" || w === "=");
    let optional = mode === "variadic";
    if (defaultAt >= 0) {
      optional = true;
      list = list.slice(0, defaultAt);
    }
    let name: string | null = null;
    const whole = list.join(" ").replace(/(\[\])+$/, "");
    const wholeType = normalizeType(whole);
    const isType = wholeType !== null && (KNOWN_BASE_TYPES.has(wholeType) || isPseudoType(wholeType));
    if (list.length > 1 && !isType) {
      const first = list[0];
      name = first.startsWith('"') ? first.slice(1, -1).replace(/""/g, '"') : first.toLowerCase();
      list = list.slice(1);
    }
    return { name, dataType: normalizeType(list.join(" ")) ?? EXPRESSION, mode, optional };
  });
}
