// Symbol records and their catalog identities.
import type { ColumnInfo, DatabaseTypeInfo, RoutineInfo, SchemaInfo, TableInfo } from "./catalog";

export interface SqlSymbol {
  id: string;
  kind: "table" | "column" | "routine" | "type" | "cte" | "alias";
  name: string;
  schema?: string;
  table?: string;
  detail: string;
  dataType?: string;
  range?: { from: number; to: number };
  tableInfo?: TableInfo;
  columnInfo?: ColumnInfo;
  routineInfo?: RoutineInfo;
  typeInfo?: DatabaseTypeInfo;
}

export interface ObjectDefinitionTarget {
  kind: "table" | "column" | "routine" | "type";
  schema: string;
  name: string;
  table?: string | null;
  arguments?: string | null;
  routineKind?: string | null;
}

export interface ObjectDefinition {
  title: string;
  sql: string;
  origin: string;
  range?: { from: number; to: number };
  target: ObjectDefinitionTarget;
  declarations: { from: number; to: number; target: ObjectDefinitionTarget }[];
  warnings: string[];
}

export function tableSymbol(table: TableInfo): SqlSymbol {
  return {
    id: JSON.stringify(["table", table.schema, table.name]),
    kind: "table",
    name: table.name,
    schema: table.schema,
    detail: table.kind,
    tableInfo: table,
  };
}

export function routineSymbol(routine: RoutineInfo, returnType = routine.returnType): SqlSymbol {
  return {
    id: JSON.stringify(["routine", routine.schema, routine.name, routine.arguments, returnType, routine.kind]),
    kind: "routine",
    name: routine.name,
    schema: routine.schema,
    detail: `${routine.arguments} → ${returnType}`,
    dataType: returnType,
    routineInfo: routine,
  };
}

export function typeSymbol(type: DatabaseTypeInfo): SqlSymbol {
  return {
    id: JSON.stringify(["type", type.schema, type.name]),
    kind: "type",
    name: type.name,
    schema: type.schema,
    detail: type.kind,
    typeInfo: type,
  };
}

export function catalogTargetOf(symbol: SqlSymbol): ObjectDefinitionTarget | undefined {
  if (!symbol.schema) return undefined;
  if (symbol.kind === "column" && symbol.table) {
    return { kind: "column", schema: symbol.schema, table: symbol.table, name: symbol.columnInfo?.name ?? symbol.name };
  }
  if (symbol.kind === "table" || (symbol.kind === "alias" && symbol.tableInfo)) {
    return { kind: "table", schema: symbol.schema, name: symbol.tableInfo?.name ?? symbol.name };
  }
  if (symbol.kind === "routine" && symbol.routineInfo) {
    return {
      kind: "routine",
      schema: symbol.schema,
      name: symbol.name,
      arguments: symbol.routineInfo.arguments,
      routineKind: symbol.routineInfo.kind || "function",
    };
  }
  if (symbol.kind === "type") return { kind: "type", schema: symbol.schema, name: symbol.name };
  return undefined;
}

export function symbolFromTarget(target: ObjectDefinitionTarget, schema: SchemaInfo | null | undefined): SqlSymbol {
  const id = JSON.stringify([target.kind, target.schema, target.name, target.table ?? null, target.arguments ?? null, target.routineKind ?? null]);
  const tables = schema?.tables ?? [];
  let symbol: SqlSymbol;
  switch (target.kind) {
    case "table": {
      const table = tables.find((t) => t.schema === target.schema && t.name === target.name);
      symbol = table ? tableSymbol(table) : { id, kind: "table", name: target.name, schema: target.schema, detail: "table" };
      break;
    }
    case "column": {
      const table = tables.find((t) => t.schema === target.schema && t.name === target.table);
      const column = table?.columns.find((c) => c.name === target.name);
      symbol = {
        id,
        kind: "column",
        name: target.name,
        schema: target.schema,
        table: target.table ?? undefined,
        detail: `${target.schema}.${target.table}.${target.name}`,
        dataType: column?.dataType,
        tableInfo: table,
        columnInfo: column,
      };
      break;
    }
    case "routine": {
      const kind = target.routineKind || "function";
      const routine = (schema?.routines ?? []).find(
        (r) => r.schema === target.schema && r.name === target.name && r.arguments === (target.arguments ?? "") && r.kind === kind,
      );
      symbol = routineSymbol(routine ?? { schema: target.schema, name: target.name, kind, arguments: target.arguments ?? "", returnType: "unknown" });
      break;
    }
    case "type": {
      const type = (schema?.types ?? []).find((t) => t.schema === target.schema && t.name === target.name);
      symbol = type ? typeSymbol(type) : { id, kind: "type", name: target.name, schema: target.schema, detail: "type" };
      break;
    }
  }
  return { ...symbol, id };
}

export function definitionKey(sourceTarget: string, target: ObjectDefinitionTarget): string {
  return JSON.stringify([
    sourceTarget,
    target.kind === "column" ? "table" : target.kind,
    target.schema,
    target.kind === "column" ? target.table ?? "" : target.name,
    target.arguments ?? "",
    target.routineKind ?? "",
  ]);
}

export function definitionDeclarations(definition: ObjectDefinition, schema: SchemaInfo | null | undefined) {
  const length = definition.sql.length;
  return (definition.declarations ?? [])
    .filter((d) => Number.isInteger(d.from) && Number.isInteger(d.to) && d.from >= 0 && d.from < d.to && d.to <= length)
    .map((d) => ({ from: d.from, to: d.to, symbol: symbolFromTarget(d.target, schema) }));
}
