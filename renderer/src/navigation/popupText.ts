// The texts of the symbol and Find Usages popups.
import type { ForeignKeyInfo, SchemaInfo } from "../sql/catalog";
import type { SqlSymbol } from "../sql/symbolRecords";
import type { UsageSearchResult } from "../sql/usages";
import { counted, pluralWord } from "../text/plural";

export type SymbolPopupMode = "documentation" | "usages" | "declaration";

export function symbolDisplayName(symbol: SqlSymbol): string {
  if (symbol.kind === "routine") return `${symbol.schema ?? ""}.${symbol.name}(${symbol.routineInfo?.arguments ?? ""})`;
  if (symbol.kind === "alias" || symbol.kind === "cte") return symbol.name;
  const name = symbol.columnInfo?.name ?? symbol.name;
  return [symbol.schema, symbol.kind === "column" ? symbol.table : undefined, name].filter(Boolean).join(".");
}

/** Schema, the table of a column, and the name, joined by ".". */
export function usageTargetLabel(symbol: SqlSymbol): string {
  return [symbol.schema, symbol.kind === "column" ? symbol.table : undefined, symbol.columnInfo?.name ?? symbol.name].filter(Boolean).join(".");
}

export function symbolPopupTitle(mode: SymbolPopupMode): string {
  if (mode === "documentation") return "Quick Documentation";
  if (mode === "usages") return "Choose Symbol for Find Usages";
  return "Choose Declaration";
}

/** The second line of a symbol in the chooser: type and detail, else the kind. */
export function symbolChoiceDetail(symbol: SqlSymbol): string {
  const type = symbol.kind === "routine" ? symbol.routineInfo?.returnType ?? symbol.dataType : symbol.dataType;
  const parts = [type, symbol.detail].filter((part): part is string => Boolean(part));
  return parts.length > 0 ? parts.join(" · ") : symbol.kind;
}

/**
 * "2 usages in 1 document": the documents named are those that hold a usage; when more were searched, their number
 * follows ("1 usage in 1 document · 3 documents searched").
 */
export function usageSummary(result: UsageSearchResult): string {
  const holding = new Set(result.usages.map((usage) => usage.documentId)).size;
  const found = holding === 0 ? counted(0, "usage") : `${counted(result.usages.length, "usage")} in ${counted(holding, "document")}`;
  return result.searchedDocuments === holding ? found : `${found} · ${counted(result.searchedDocuments, "document")} searched`;
}

export function folderCount(count: number): string {
  return `${count} SQL ${pluralWord(count, "folder")}`;
}

/** The description PostgreSQL's dependency search gives a view or materialized view that reads the object. */
export const VIEW_QUERY_DEPENDENCY = "View query dependency";

/**
 * A catalog dependant's kind as the explorer names it: a relation's own kind ("view", "materialized view", …) from
 * the loaded catalog, since the dependency search calls every relation a table; a relation the catalog has not loaded
 * is a view when it depends through its query.
 */
export function catalogUsageKind(
  entry: { kind: string; description: string; target: { kind: string; schema: string; name: string } },
  catalog: SchemaInfo | null | undefined,
): string {
  if (entry.target.kind !== "table") return entry.kind;
  const relation = catalog?.tables.find((table) => table.schema === entry.target.schema && table.name === entry.target.name);
  if (relation?.kind) return relation.kind;
  return entry.description === VIEW_QUERY_DEPENDENCY ? "view" : entry.kind;
}

/** "{source} · schema {schema}", with "Unbound SQL" and "<default>" for what is missing. */
export function usageSourceLabel(sourceName: string | null, schema: string | null): string {
  return `${sourceName ?? "Unbound SQL"} · schema ${schema ?? "<default>"}`;
}

export function usageFooter(result: UsageSearchResult | null): string {
  if (result?.truncated) return "Search limit reached; some SQL documents were not fully searched.";
  if (result && result.skippedDocuments > 0) {
    return `${counted(result.skippedDocuments, "document")} outside this search scope.`;
  }
  return "Local references are resolved from the supplied project SQL documents.";
}

function foreignKeyText(key: ForeignKeyInfo): string {
  return `${key.schema}.${key.table} (${key.columns.join(", ")}) → ${key.referencedSchema}.${key.referencedTable} (${key.referencedColumns.join(", ")})`;
}

/** The catalog's foreign keys that start or end at the symbol's table (for a column: that include it). */
export function symbolForeignKeys(symbol: SqlSymbol, catalog: SchemaInfo | null | undefined): string[] {
  const table = symbol.tableInfo;
  if (!table || (symbol.kind !== "table" && symbol.kind !== "column" && symbol.kind !== "alias")) return [];
  const column = symbol.kind === "column" ? symbol.columnInfo?.name ?? symbol.name : null;
  return (catalog?.foreignKeys ?? [])
    .filter((key) => {
      const from = key.schema === table.schema && key.table === table.name && (column === null || key.columns.includes(column));
      const to = key.referencedSchema === table.schema && key.referencedTable === table.name && (column === null || key.referencedColumns.includes(column));
      return from || to;
    })
    .map(foreignKeyText);
}

const yesNo = (value: boolean | undefined) => (value ? "Yes" : "No");

/** The property list of Quick Documentation. */
export function symbolProperties(symbol: SqlSymbol): Array<[string, string]> {
  const properties: Array<[string, string]> = [];
  const kind = symbol.kind === "routine" ? symbol.routineInfo?.kind ?? "function" : symbol.kind === "table" ? symbol.tableInfo?.kind ?? "table" : symbol.kind;
  properties.push(["Kind", kind]);
  if (symbol.schema) properties.push(["Schema", symbol.schema]);
  if (symbol.kind === "column" && symbol.table) properties.push(["Table", symbol.table]);
  if (symbol.kind === "alias" && symbol.tableInfo) properties.push(["Source table", `${symbol.tableInfo.schema}.${symbol.tableInfo.name}`]);
  if (symbol.kind === "column" && symbol.columnInfo && symbol.columnInfo.name !== symbol.name) properties.push(["Reference", symbol.columnInfo.name]);
  if (symbol.dataType && symbol.kind !== "routine") properties.push(["Type", symbol.dataType]);
  if (symbol.kind === "column" && symbol.columnInfo) {
    properties.push(["Nullable", yesNo(symbol.columnInfo.nullable)]);
    properties.push(["Primary key", yesNo(symbol.columnInfo.primaryKey)]);
  }
  if (symbol.kind === "type" && symbol.typeInfo) properties.push(["Type kind", symbol.typeInfo.kind]);
  return properties;
}

export function routineSignature(symbol: SqlSymbol): string | null {
  const routine = symbol.routineInfo;
  if (symbol.kind !== "routine" || !routine) return null;
  return `${routine.schema}.${routine.name}(${routine.arguments}) → ${routine.returnType}`;
}
