// Overload resolution against the routines of the loaded catalog.
import { effectiveSearchPath, type CatalogIndex, type RoutineInfo } from "./catalog";
import type { Name, Token } from "./tokens";
import {
  EXPRESSION,
  KNOWN_BASE_TYPES,
  RANGE_PSEUDO_TYPES,
  UNKNOWN,
  commonType,
  elementType,
  inTextFamily,
  isArrayType,
  isPseudoType,
  normalizeType,
  parseRoutineArguments,
  typeCompatibility,
  type RoutineArgument,
} from "./types";

export interface SignatureMatch {
  routine: RoutineInfo;
  arguments: RoutineArgument[];
  parameterTypes: string[];
  score: number;
  returnType: string;
}

const argumentCache = new WeakMap<RoutineInfo, RoutineArgument[]>();

export function routineArguments(routine: RoutineInfo): RoutineArgument[] {
  let parsed = argumentCache.get(routine);
  if (!parsed) {
    parsed = parseRoutineArguments(routine.arguments);
    argumentCache.set(routine, parsed);
  }
  return parsed;
}

export function inputArguments(routine: RoutineInfo): RoutineArgument[] {
  return routineArguments(routine).filter((a) => a.mode !== "out");
}

export function inputSignature(routine: RoutineInfo): string {
  return JSON.stringify(inputArguments(routine).map((a) => [a.mode, a.dataType]));
}

/** Routines of that name reachable from the search path; the earliest schema wins per signature. */
export function routinesByPath(
  path: Name[],
  catalog: CatalogIndex,
  accept: (routine: RoutineInfo) => boolean,
): RoutineInfo[] {
  const last = path[path.length - 1];
  if (!last) return [];
  const all = (catalog.routinesByName.get(last.name) ?? []).filter(accept);
  if (path.length > 1) return all.filter((r) => r.schema === path[path.length - 2].name);
  const order = effectiveSearchPath(catalog);
  const reachable = all.filter((r) => order.includes(r.schema));
  reachable.sort((a, b) => order.indexOf(a.schema) - order.indexOf(b.schema));
  const seen = new Set<string>();
  const kept = new Set<RoutineInfo>();
  for (const r of reachable) {
    const key = inputSignature(r);
    if (seen.has(key)) continue;
    seen.add(key);
    kept.add(r);
  }
  return all.filter((r) => kept.has(r));
}

export function routineCandidates(path: Name[], catalog: CatalogIndex): RoutineInfo[] {
  return routinesByPath(path, catalog, (r) => r.kind !== "procedure");
}

export function isCatalogEnum(type: string, catalog: CatalogIndex): boolean {
  for (const t of catalog.metadata?.types ?? []) {
    if (t.kind !== "enum") continue;
    if (normalizeType(`${t.schema}.${t.name}`) === type) return true;
    if (normalizeType(t.name) === type && catalog.searchPath.includes(t.schema)) return true;
  }
  return false;
}

function resolveDeclared(declared: string, groups: { element: string; compatible: string }): string {
  if (!isPseudoType(elementType(declared)) && !isPseudoType(declared)) return declared;
  if (declared === "any" || RANGE_PSEUDO_TYPES.includes(declared)) return EXPRESSION;
  const compatible = declared.startsWith("anycompatible");
  const group = compatible ? groups.compatible : groups.element;
  if (group === EXPRESSION) return EXPRESSION;
  if (declared === "anyarray" || declared === "anycompatiblearray") return `${group}[]`;
  return group;
}

export function matchSignature(
  routine: RoutineInfo,
  argumentTypes: string[],
  catalog: CatalogIndex,
  partial: boolean,
  variadicCall: boolean,
): SignatureMatch | undefined {
  const args = routineArguments(routine);
  const inputs = args.filter((a) => a.mode !== "out");
  const variadic = inputs.length > 0 && inputs[inputs.length - 1].mode === "variadic";
  const required = inputs.filter((a) => !a.optional).length;
  if (!partial && argumentTypes.length < required) return undefined;
  if (!variadic && argumentTypes.length > inputs.length) return undefined;
  if (variadicCall && (!variadic || argumentTypes.length !== inputs.length)) return undefined;
  let score = 0;
  const elementGroup: string[] = [];
  const compatibleGroup: string[] = [];
  for (let i = 0; i < argumentTypes.length; i++) {
    const input = inputs[Math.min(i, inputs.length - 1)];
    if (!input) return undefined;
    const argument = argumentTypes[i];
    if (argument === EXPRESSION && !partial) return undefined;
    let parameter = input.dataType;
    if (input.mode === "variadic" && !variadicCall) {
      if (parameter === "anyarray") parameter = "anyelement";
      else if (parameter === "anycompatiblearray") parameter = "anycompatible";
      else parameter = elementType(parameter);
    }
    if (parameter === "any") continue;
    if (isPseudoType(parameter)) {
      if (RANGE_PSEUDO_TYPES.includes(parameter)) return undefined;
      const type = argument === EXPRESSION ? null : normalizeType(argument);
      if (type === null) continue;
      if (parameter === "anyenum" && !isCatalogEnum(type, catalog)) return undefined;
      const wantsArray = parameter === "anyarray" || parameter === "anycompatiblearray";
      if (wantsArray && !isArrayType(type)) return undefined;
      if (parameter.endsWith("nonarray") && isArrayType(type)) return undefined;
      const collected = wantsArray ? elementType(type) : type;
      (parameter.startsWith("anycompatible") ? compatibleGroup : elementGroup).push(collected);
      score += 1;
      continue;
    }
    const compatibility = typeCompatibility(argument, parameter);
    if (compatibility < 0) return undefined;
    score += 10 * compatibility;
    if (argument === UNKNOWN && inTextFamily(normalizeType(parameter))) score += 2;
  }
  if (elementGroup.some((t) => t !== elementGroup[0])) return undefined;
  const compatible = compatibleGroup.length ? commonType(compatibleGroup) : EXPRESSION;
  if (compatibleGroup.length && compatible === EXPRESSION) return undefined;
  const groups = { element: elementGroup[0] ?? EXPRESSION, compatible };
  const parameterTypes: string[] = [];
  for (const input of inputs) {
    const resolved = resolveDeclared(input.dataType, groups);
    if (input.dataType.endsWith("nonarray") && isArrayType(resolved)) return undefined;
    if (input.dataType === "anyenum" && resolved !== EXPRESSION && !isCatalogEnum(resolved, catalog)) return undefined;
    parameterTypes.push(resolved);
  }
  const declaredReturn = normalizeType(routine.returnType) ?? EXPRESSION;
  return { routine, arguments: args, parameterTypes, score, returnType: resolveDeclared(declaredReturn, groups) };
}

export function resolveOverloads(
  path: Name[],
  argumentTypes: string[],
  catalog: CatalogIndex,
  partial: boolean,
  variadicCall: boolean,
): SignatureMatch[] {
  const matches: SignatureMatch[] = [];
  for (const routine of routineCandidates(path, catalog)) {
    const match = matchSignature(routine, argumentTypes, catalog, partial, variadicCall);
    if (match) matches.push(match);
  }
  return matches.sort((a, b) => b.score - a.score);
}

function catalogType(name: string, catalog: CatalogIndex): boolean {
  for (const t of catalog.metadata?.types ?? []) {
    if (normalizeType(`${t.schema}.${t.name}`) === name) return true;
    if (normalizeType(t.name) === name && (t.schema === "pg_catalog" || catalog.searchPath.includes(t.schema))) return true;
  }
  return false;
}

const columnTypeCache = new WeakMap<CatalogIndex, Set<string>>();

function catalogColumnTypes(catalog: CatalogIndex): Set<string> {
  let types = columnTypeCache.get(catalog);
  if (!types) {
    types = new Set();
    for (const table of catalog.metadata?.tables ?? []) {
      for (const column of table.columns) {
        const t = normalizeType(column.dataType);
        if (t) types.add(t);
      }
    }
    columnTypeCache.set(catalog, types);
  }
  return types;
}

export function castTargetType(tokens: Token[], catalog: CatalogIndex): string {
  const text = tokens
    .filter((t) => !(t.kind === "group" && t.text[0] === "("))
    .map((t) => (t.kind === "group" ? "[]" : t.text))
    .join(" ");
  const type = normalizeType(text);
  if (type === null) return EXPRESSION;
  const element = elementType(type);
  if (KNOWN_BASE_TYPES.has(element) || catalogType(element, catalog) || catalogColumnTypes(catalog).has(element)) {
    return type;
  }
  return EXPRESSION;
}
