import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { SchemaInfo, TableInfo } from "../sql/catalog";
import type { ProjectSchemaCache } from "./workspaceRecords";
import {
  catalogStorable,
  MAX_CACHE_TARGET_BYTES,
  MAX_CACHED_CATALOG_BYTES,
  MAX_CATALOG_COLUMNS,
  MAX_CATALOG_NAME_BYTES,
  MAX_CATALOG_OBJECTS,
  MAX_CATALOG_SCHEMAS,
  MAX_CATALOG_TYPE_BYTES,
  MAX_KEY_COLUMNS,
  MAX_PROJECT_TABS,
  MAX_ROUTINE_ARGUMENTS_BYTES,
  MAX_TAB_SQL_BYTES,
  MAX_TYPE_KIND_BYTES,
  MAX_RUN_SQL_BYTES,
  newTabRefusal,
  replacementRefusal,
  RUN_SQL_TOO_LARGE,
  runSqlRefusal,
  storableSchemaCache,
  TAB_LIMIT_REACHED,
  TAB_SQL_TOO_LARGE,
  tabSqlRefusal,
} from "./storeLimits";
import { projectSnapshot, type WorkspaceTab } from "./tabState";

const native = (file: string) => readFileSync(new URL(`../../../src/workspace/${file}`, import.meta.url), "utf8");

/** The value of `inline constexpr std::size_t name = …;` in a native header, products of literals evaluated. */
function nativeConstant(source: string, name: string): number {
  const match = new RegExp(`\\b${name}\\s*=\\s*([^;]+);`).exec(source);
  if (!match) throw new Error(`${name} is not in the native store`);
  return match[1].split("*").reduce((product, factor) => product * Number(factor.trim().replaceAll("'", "")), 1);
}

describe("the interface keeps the native store's limits", () => {
  const validation = native("validation.hpp");
  const catalog = native("catalog_limits.hpp");
  const tabs = native("tab_limits.hpp");
  it.each([
    ["max_tabs", validation, MAX_PROJECT_TABS],
    ["max_cached_catalog_bytes", validation, MAX_CACHED_CATALOG_BYTES],
    ["max_document_bytes", tabs, MAX_TAB_SQL_BYTES],
    ["max_cache_target_bytes", catalog, MAX_CACHE_TARGET_BYTES],
    ["max_catalog_schemas", catalog, MAX_CATALOG_SCHEMAS],
    ["max_catalog_objects", catalog, MAX_CATALOG_OBJECTS],
    ["max_type_values", catalog, MAX_CATALOG_OBJECTS],
    ["max_catalog_columns", catalog, MAX_CATALOG_COLUMNS],
    ["max_catalog_name_bytes", catalog, MAX_CATALOG_NAME_BYTES],
    ["max_catalog_type_bytes", catalog, MAX_CATALOG_TYPE_BYTES],
    ["max_routine_arguments_bytes", catalog, MAX_ROUTINE_ARGUMENTS_BYTES],
    ["max_type_kind_bytes", catalog, MAX_TYPE_KIND_BYTES],
    ["max_key_columns", catalog, MAX_KEY_COLUMNS],
  ])("%s", (name, source, value) => expect(nativeConstant(source, name)).toBe(value));

  it("shows the store's own sentence for the tab limit", () => {
    expect(native("validation.cpp")).toContain(`"${TAB_LIMIT_REACHED}"`);
  });

  it("refuses to run what the native run refuses, with its sentence", () => {
    const query = native("../database/query.hpp");
    expect(nativeConstant(query, "max_sql_bytes")).toBe(MAX_RUN_SQL_BYTES);
    expect(query).toContain(`"${RUN_SQL_TOO_LARGE}"`);
  });
});

describe("tabs", () => {
  const many = (count: number) => Array.from({ length: count }, (_, index) => ({ id: `t${index}` }));
  it.each([
    ["the 256th tab", many(255), "", null],
    ["a 257th tab", many(256), "", TAB_LIMIT_REACHED],
    ["a tab of exactly 2 MiB", [], "x".repeat(MAX_TAB_SQL_BYTES), null],
    ["a tab one byte over", [], "x".repeat(MAX_TAB_SQL_BYTES + 1), TAB_SQL_TOO_LARGE],
    // 699,051 characters of three bytes each: under the limit in characters, over it in bytes.
    ["a tab over in UTF-8 bytes only", [], "€".repeat(699_051), TAB_SQL_TOO_LARGE],
    ["3 MiB pasted into a new tab", many(3), "y".repeat(3 * 1024 * 1024), TAB_SQL_TOO_LARGE],
  ])("%s", (_name, tabs, sql, refusal) => expect(newTabRefusal(tabs, sql)).toBe(refusal));

  it.each([
    ["exactly 2,000,000 bytes", "x".repeat(MAX_RUN_SQL_BYTES), null],
    ["one byte more", "x".repeat(MAX_RUN_SQL_BYTES + 1), RUN_SQL_TOO_LARGE],
    // 666,667 characters of three bytes each: 2,000,001 bytes.
    ["over in UTF-8 bytes only", "€".repeat(666_667), RUN_SQL_TOO_LARGE],
    ["a tab of 2 MiB, which the editor holds", "x".repeat(MAX_TAB_SQL_BYTES), RUN_SQL_TOO_LARGE],
  ])("running %s", (_name, sql, refusal) => expect(runSqlRefusal(sql)).toBe(refusal));

  it("judges a replacement by the text it leaves", () => {
    const text = "x".repeat(MAX_TAB_SQL_BYTES);
    expect(replacementRefusal(text, { from: 0, to: 10 }, "y".repeat(10))).toBeNull();
    expect(replacementRefusal(text, { from: 0, to: 10 }, "y".repeat(11))).toBe(TAB_SQL_TOO_LARGE);
    expect(tabSqlRefusal("")).toBeNull();
  });
});

const table = (index: number, columns = 1): TableInfo => ({
  schema: "wide",
  name: `t${index}`,
  kind: "table",
  columns: Array.from({ length: columns }, (_, column) => ({ name: `c${column}`, dataType: "integer", nullable: true, primaryKey: false })),
});

function cache(schema: Partial<SchemaInfo>, target = "host=db"): ProjectSchemaCache {
  return { target, schema: { schemas: ["wide"], searchPath: ["wide"], tables: [], routines: [], foreignKeys: [], types: [], ...schema } };
}

const tables = (count: number, columns = 1) => Array.from({ length: count }, (_, index) => table(index, columns));

describe("cached catalogs", () => {
  it.each([
    ["a small catalog", cache({ tables: tables(3) }), true],
    ["20,000 tables", cache({ tables: tables(20_000) }), true],
    ["25,000 tables", cache({ tables: tables(25_000) }), false],
    ["10,001 schemas", cache({ schemas: Array.from({ length: 10_001 }, (_, index) => `s${index}`) }), false],
    ["200,001 columns", cache({ tables: [...tables(1, 200_000), table(1, 1)] }), false],
    ["an upper-case table kind", cache({ tables: [{ ...table(0), kind: "VIEW" }] }), false],
    ["a routine without a kind", cache({ routines: [{ schema: "wide", name: "f", kind: undefined as unknown as string, arguments: "", returnType: "integer" }] }), true],
    ["routine arguments over 32 KiB", cache({ routines: [{ schema: "wide", name: "f", kind: "function", arguments: "a".repeat(32_769), returnType: "integer" }] }), false],
    ["a foreign key without columns", cache({ foreignKeys: [{ schema: "wide", table: "a", columns: [], referencedSchema: "wide", referencedTable: "b", referencedColumns: [] }] }), false],
    ["a target with a line feed", cache({}, "host=db\n"), false],
    ["an empty target", cache({}, ""), false],
    // Few relations, but more than 8 MiB of JSON.
    ["over 8 MiB of JSON", cache({ tables: tables(2, 1).map((entry, index) => ({ ...entry, columns: Array.from({ length: 9000 }, (_, column) => ({ name: `c${index}_${column}`, dataType: "d".repeat(1000) })) })) }), false],
  ])("%s", (_name, entry, storable) => expect(catalogStorable(entry)).toBe(storable));

  it("keeps only the storable catalogs in the saved project, and every catalog in the window", () => {
    const small = cache({ tables: tables(2) });
    const huge = cache({ tables: tables(25_000) });
    const window = { small, huge };
    const tab: WorkspaceTab = { id: "t1", name: "Query 1", sql: "SELECT 1;", savedSql: "SELECT 1;" };
    const snapshot = projectSnapshot({
      profiles: [], tabs: [tab], active: tab, serviceOutput: false, statementIndex: 0, resultSelections: {},
      databaseSessions: new Map(), history: [], sidebarWidth: 300, schemaCache: window,
    });
    expect(snapshot.schemaCache).toEqual({ small });
    expect(window.huge).toBe(huge);
  });

  it("hands the window's record on unchanged when every catalog is storable", () => {
    const all = { a: cache({ tables: tables(2) }), b: cache({ tables: tables(3) }) };
    expect(storableSchemaCache(all)).toBe(all);
  });
});
