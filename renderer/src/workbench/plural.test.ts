import { describe, expect, it } from "vitest";
import { counted, localeDigits, pluralWord } from "../text/plural";
import { localStatusText, pageRangeText } from "../results/localRows";
import { activityMetrics, outputLine, successLines } from "../services/servicesModel";
import { catalogSummary } from "./statusText";
import { projectCounts } from "../records/projectRecords";
import { transactionBadge } from "../results/grid/transactionBadge";
import type { StatementResult } from "../records/queryResult";

describe("counted words", () => {
  it.each([
    [0, "row", undefined, "0 rows"],
    [1, "row", undefined, "1 row"],
    [2, "row", undefined, "2 rows"],
    [-1, "row", undefined, "-1 rows"],
    [1, "match", "matches", "1 match"],
    [3, "match", "matches", "3 matches"],
  ])("%i %s (%s) reads %j", (count, one, many, text) => {
    expect(counted(count, one, many)).toBe(text);
  });

  it("writes the digits as asked and only the word in its number", () => {
    expect(counted(12345, "row", "rows", (n) => `<${n}>`)).toBe("<12345> rows");
    expect(counted(1, "row", "rows", localeDigits)).toBe("1 row");
    for (const count of [0, 1, 999, 12_345, 1_234_567, 12_345]) expect(localeDigits(count)).toBe(count.toLocaleString());
    expect(pluralWord(1, "is", "are")).toBe("is");
    expect(pluralWord(2, "is", "are")).toBe("are");
  });
});

// The titles and footers that show a count, each with a count of one and of several.
const result = (rowCount: number, rows = rowCount, truncated = false) =>
  ({ command: "SELECT", columns: [], rows: Array(rows).fill([]), rowCount, truncated }) as unknown as StatementResult;
const window = (total: number) => ({ size: 100, pageCount: 1, page: 0, total, rows: [] });
const page = (totalRows: number) => ({ token: "t", offset: 0, limit: 100, totalRows, hasNext: false, sort: [], filters: [] });
const catalog = (tables: number, columns: number) => ({
  schemas: ["public"],
  tables: Array.from({ length: tables }, (_, i) => ({ schema: "public", name: `t${i}`, kind: "table", columns: i === 0 ? Array(columns).fill({ name: "c", dataType: "int" }) : [] })),
});

describe("counts in titles and footers", () => {
  it.each([
    ["a local result's status", () => localStatusText(result(1), false), "1 row"],
    ["a local result's status", () => localStatusText(result(2), true), "Sorted locally · 2 rows"],
    ["a cut result's status", () => localStatusText(result(1, 0, true), false), "Showing first 0 of 1 row · Filter/sort loaded rows only"],
    ["an empty server page's range", () => pageRangeText(window(0), page(1), 0, false), "0 of 1 row"],
    ["an empty server page's range", () => pageRangeText(window(0), page(3), 0, false), "0 of 3 rows"],
    ["a filtered local range", () => pageRangeText(window(1), null, 1, true), "1–1 of 1 matching row"],
    ["a filtered local range", () => pageRangeText(window(2), null, 2, true), "1–2 of 2 matching rows"],
    ["the output log", () => outputLine("SELECT", 1, true), "SELECT · 1 row in matching result"],
    ["a statement without columns", () => successLines("UPDATE", 1, false)[1], "1 row affected."],
    ["a statement without columns", () => successLines("UPDATE", 2, false)[1], "2 rows affected."],
    ["an activity's figures", () => activityMetrics(1, undefined), "1 row"],
    ["an activity's figures", () => activityMetrics(1200, 10), `${(1200).toLocaleString()} rows · 10 B`],
    ["the status bar's catalog", () => catalogSummary(catalog(1, 1), false), "1 table / 1 column available for completion"],
    ["the status bar's catalog", () => catalogSummary(catalog(2, 3), false), "2 tables / 3 columns available for completion"],
    ["a project's line", () => projectCounts({ profiles: [{}], tabs: [{}, {}] } as never), "1 data source · 2 SQL files"],
    ["the transaction badge", () => transactionBadge({ state: "idle", gridPending: false, connectionLost: false }, 1, 0).count, "1 pending row"],
  ])("%s reads %j", (_, text, expected) => {
    expect(text()).toBe(expected);
  });
});
