import { describe, expect, it } from "vitest";
import { saveArguments, savedTab } from "./useSqlFiles";

describe("SQL file saves from tabs", () => {
  const tab = { id: "t", name: "Query 1", sql: "select 2;\n", savedSql: "select 1;\n", path: "/sql/q.sql" };

  it("sends the path and the baseline of a tab with a file; Save As sends no path", () => {
    expect(saveArguments(tab, false)).toEqual({ path: "/sql/q.sql", sql: "select 2;\n", baseline: { path: "/sql/q.sql", sql: "select 1;\n" } });
    expect(saveArguments(tab, true)).toEqual({ path: null, sql: "select 2;\n", baseline: { path: "/sql/q.sql", sql: "select 1;\n" } });
    expect(saveArguments({ ...tab, path: null }, false)).toEqual({ path: null, sql: "select 2;\n", baseline: null });
  });

  it("takes the written path, the file's name and the sent text as its baseline", () => {
    expect(savedTab(tab, { path: "/link/Report.SQL", name: "Report.SQL" }, "select 2;\n")).toEqual({
      ...tab,
      path: "/link/Report.SQL",
      name: "Report",
      savedSql: "select 2;\n",
    });
  });
});
