// A small catalog shared by the SQL intelligence tests.
import { catalogIndex, type RoutineInfo, type SchemaInfo, type TableInfo } from "../catalog";
import { analyzeStatement } from "../structure";
import { sqlEditorState } from "../syntax";

const table = (schema: string, name: string, columns: [string, string][], kind = "table"): TableInfo => ({
  schema,
  name,
  kind,
  columns: columns.map(([n, dataType]) => ({ name: n, dataType, primaryKey: n === "id", nullable: n !== "id" })),
});

const routine = (schema: string, name: string, args: string, returnType: string, kind = "function"): RoutineInfo => ({
  schema, name, kind, arguments: args, returnType,
});

export const testSchema: SchemaInfo = {
  schemas: ["public", "sales", "pg_catalog"],
  searchPath: ["public"],
  tables: [
    table("public", "t", [
      ["a", "integer"], ["b", "boolean"], ["x", "integer"], ["name", "text"], ["created_at", "timestamp with time zone"],
      ["amount", "numeric(12,2)"], ["j", "jsonb"], ["arr", "integer[]"], ["d", "date"], ["big", "bigint"], ["total", "integer"],
    ]),
    table("public", "u", [["a", "integer"], ["total", "integer"], ["label", "character varying(20)"]]),
    table("public", "orders", [["id", "integer"], ["customer_id", "integer"], ["total", "numeric"]]),
    table("public", "customers", [["id", "integer"], ["name", "text"]]),
    table("sales", "orders", [["id", "bigint"], ["region", "text"]]),
  ],
  routines: [
    routine("public", "f", "a integer, b text", "text"),
    routine("public", "v", "VARIADIC vals text[]", "text"),
    routine("public", "order_rows", "", "SETOF public.orders"),
    routine("public", "pairs", "n integer, OUT k integer, OUT label text", "SETOF record"),
    routine("public", "p", "a integer", "", "procedure"),
    routine("pg_catalog", "count", "", "bigint", "aggregate"),
    routine("pg_catalog", "count", '"any"', "bigint", "aggregate"),
    routine("pg_catalog", "sum", "integer", "bigint", "aggregate"),
    routine("pg_catalog", "sum", "numeric", "numeric", "aggregate"),
    routine("pg_catalog", "row_number", "", "bigint", "window"),
    routine("pg_catalog", "upper", "text", "text"),
  ],
  types: [
    { schema: "pg_catalog", name: "numeric", kind: "base" },
    { schema: "pg_catalog", name: "int4", kind: "base" },
    { schema: "public", name: "mood", kind: "enum", values: ["sad", "ok"] },
  ],
  foreignKeys: [],
};

export const testCatalog = catalogIndex(testSchema);

/** Analysis of the statement at "‸" (or at the end) in `marked`. */
export function analyzeAt(marked: string, info: SchemaInfo | null = testSchema) {
  const at = marked.indexOf("‸");
  const sql = at >= 0 ? marked.replace("‸", "") : marked;
  const position = at >= 0 ? at : sql.length;
  const state = sqlEditorState(sql, position);
  return { state, position, sql, analysis: analyzeStatement(state, position, catalogIndex(info)) };
}
