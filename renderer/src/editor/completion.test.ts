import { CompletionContext } from "@codemirror/autocomplete";
import { describe, expect, it } from "vitest";
import type { SchemaInfo } from "../sql/catalog";
import { editorTree, sqlEditorState } from "../sql/syntax";
import { catalogCompletionSource } from "./completion";

const schema: SchemaInfo = {
  schemas: ["public"],
  searchPath: ["public"],
  tables: [
    { schema: "public", name: "t2", kind: "table", columns: [{ name: "a", dataType: "integer" }] },
    { schema: "public", name: "orders", kind: "table", columns: [{ name: "id", dataType: "integer" }] },
  ],
};

async function labels(sql: string, explicit = false) {
  const state = sqlEditorState(sql, sql.length);
  // The whole parse first: on a loaded machine the state's own parse budget can end before the text does.
  editorTree(state, 10_000);
  const result = await catalogCompletionSource(schema)(new CompletionContext(state, sql.length, explicit));
  return result ? result.options.map((option) => option.label) : null;
}

describe("the catalog completion source", () => {
  it("offers the catalog's tables by name", async () => {
    expect(await labels("SELECT * FROM t")).toContain("t2");
    expect(await labels("SELECT * FROM ", true)).toContain("orders");
  });

  it("stays closed while typing numbers, operators or the end of a statement", async () => {
    for (const sql of ["SELECT 1", "SELECT a = 1;", "SELECT 1 +"]) expect(await labels(sql)).toBeNull();
  });
});
