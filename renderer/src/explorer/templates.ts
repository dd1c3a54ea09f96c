// The SQL the explorer's menus write, and the reference a row copies; every name goes through the one quoting helper.
import type { TableInfo } from "../sql/catalog";
import { quotedPath, quoteIdentifier } from "../sql/quote";
import type { ExplorerRow } from "./rows";

function tableName(table: Pick<TableInfo, "schema" | "name">): string {
  return quotedPath(table.schema, table.name);
}

export function selectTemplate(table: Pick<TableInfo, "schema" | "name">): string {
  return `SELECT *\nFROM ${tableName(table)}\nLIMIT 100;\n`;
}

/** A table without columns can only take a row of defaults. */
export function insertTemplate(table: TableInfo): string {
  if (table.columns.length === 0) return `INSERT INTO ${tableName(table)} DEFAULT VALUES;\n`;
  const columns = table.columns.map((column) => quoteIdentifier(column.name)).join(", ");
  const values = table.columns.map(() => "DEFAULT").join(", ");
  return `INSERT INTO ${tableName(table)} (${columns})\nVALUES (${values});\n`;
}

function keyCondition(table: TableInfo): string {
  return table.columns
    .filter((column) => column.primaryKey)
    .map((column) => `${quoteIdentifier(column.name)} = NULL`)
    .join(" AND ");
}

export function updateTemplate(table: TableInfo): string {
  const others = table.columns.filter((column) => !column.primaryKey).map((column) => `${quoteIdentifier(column.name)} = DEFAULT`);
  const first = quoteIdentifier(table.columns[0]?.name ?? "");
  const assignments = others.length > 0 ? others.join(",\n    ") : `${first} = ${first}`;
  return `UPDATE ${tableName(table)}\nSET ${assignments}\nWHERE ${keyCondition(table)};\n`;
}

export function deleteTemplate(table: TableInfo): string {
  return `DELETE FROM ${tableName(table)}\nWHERE ${keyCondition(table)};\n`;
}

export function hasPrimaryKey(table: TableInfo): boolean {
  return table.columns.some((column) => column.primaryKey);
}

export function newTableTemplate(schema: string): string {
  return `CREATE TABLE ${quoteIdentifier(schema)}.new_table (\n    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY\n);\n`;
}

export function newViewTemplate(schema: string): string {
  return `CREATE VIEW ${quoteIdentifier(schema)}.new_view AS\nSELECT 1 AS value;\n`;
}

export const NEW_SCHEMA_TEMPLATE = "CREATE SCHEMA new_schema;\n";

/** The text Copy Reference puts on the clipboard for a row. */
export function rowReference(row: ExplorerRow): string {
  switch (row.kind) {
    case "server":
    case "source":
      return row.label;
    case "column":
      return quotedPath(row.schema ?? "", row.table?.name ?? "", row.label);
    case "table":
    case "routine":
    case "type":
      return quotedPath(row.schema ?? "", row.label);
    case "folder":
      return quoteIdentifier(row.schema ?? "");
    default:
      return quoteIdentifier(row.label);
  }
}
