// What the completion keeps of a catalog, prepared once per catalog: routines by schema, tables, types.
import { catalogIndex, effectiveSearchPath, type CatalogIndex, type RoutineInfo, type SchemaInfo, type TableInfo } from "../../sql/catalog";
import type { Candidate } from "./candidate";
import { prepared, type Prepared } from "./matching";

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

export interface Catalog {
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
export function isCountStar(schema: string | undefined, name: string | undefined, kind: string | undefined, args: string | undefined): boolean {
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

export function prepareCatalog(schema: SchemaInfo | null | undefined): Catalog {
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

export function tableCandidate(table: TableInfo, bare: boolean, priority: number): Candidate {
  return {
    completion: { label: bare ? table.name : `${table.schema}.${table.name}`, type: "class", detail: `${table.schema} · ${table.kind}` },
    parts: bare ? [table.name] : [table.schema, table.name],
    priority,
    identity: JSON.stringify(["table", table.schema, table.name]),
    table,
  };
}

/** Table candidates in their two forms, made when first asked for and kept with the catalog. */
export function catalogTables(catalog: Catalog) {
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
