import { describe, expect, it } from "vitest";
import { deleteDraftRows, displayRows, editDraftCell, emptyDraft, insertDraftRow } from "../records/drafts";
import { compareLoadedValues, filterRows, localStatusText, pageRangeText, pageWindow, sortRows } from "./localRows";
import type { ResultPage, StatementResult } from "../records/queryResult";

function statement(typeId: number, values: unknown[]): StatementResult {
  return {
    command: "SELECT",
    columns: [
      { name: "v", dataTypeId: typeId },
      { name: "label", dataTypeId: 25 },
    ],
    rows: values.map((value, i) => [value, `r${i}`]),
    rowCount: values.length,
    truncated: false,
  };
}

function sortedValues(typeId: number, values: unknown[], direction: "ascending" | "descending" = "ascending") {
  const result = statement(typeId, values);
  return sortRows(displayRows(result.rows, emptyDraft()), result, [{ column: 0, direction }]).map((row) =>
    row.sourceIndex === null ? "new" : result.rows[row.sourceIndex][0],
  );
}

describe("comparing loaded values", () => {
  it("orders numbers exactly, with the non-finite classes around them", () => {
    expect(sortedValues(1700, ["10", "9", "1e3", "999.5", "-Infinity", "NaN", "Infinity", "-0.5", "0", "00.000"])).toEqual([
      "-Infinity", "-0.5", "0", "00.000", "9", "10", "999.5", "1e3", "Infinity", "NaN",
    ]);
    expect(compareLoadedValues("12345678901234567890.000000000001", "12345678901234567890", 1700)).toBe(1);
    expect(compareLoadedValues("-12345678901234567891", "-12345678901234567890", 20)).toBe(-1);
    expect(compareLoadedValues("1e1", "10", 701)).toBe(0);
  });

  it("puts NULL last in both directions and new rows at the end", () => {
    expect(sortedValues(23, ["2", null, "1"], "descending")).toEqual(["2", "1", null]);
    const result = statement(23, ["2", null, "1"]);
    const draft = insertDraftRow(emptyDraft(), 2);
    const rows = sortRows(displayRows(result.rows, draft), result, [{ column: 0, direction: "descending" }]);
    expect(rows.map((row) => row.id)).toEqual(["row-0", "row-2", "row-1", "new-1"]);
  });

  it("reads booleans, date and time stamps, and falls back to text", () => {
    expect(sortedValues(16, ["t", "false", "1", "0"])).toEqual(["false", "0", "t", "1"]);
    expect(
      sortedValues(1184, ["2024-01-01 10:00:00.0000021+00", "2024-01-01 11:00:00+01", "2024-01-01 10:00:00.000002+00", "1999-12-31"]),
    ).toEqual(["1999-12-31", "2024-01-01 11:00:00+01", "2024-01-01 10:00:00.000002+00", "2024-01-01 10:00:00.0000021+00"]);
    expect(sortedValues(25, ["b", "B", "a", "á"])).toEqual(["a", "á", "b", "B"]);
    expect(sortedValues(23, ["x", "2", "10"])).toEqual(["2", "10", "x"]);
  });

  it("keeps rows equal on every key in loaded order and sorts by later keys", () => {
    const result: StatementResult = { ...statement(23, []), rows: [["1", "b"], ["1", "a"], ["0", "c"], ["1", "a"]] };
    const rows = sortRows(displayRows(result.rows, emptyDraft()), result, [
      { column: 0, direction: "descending" },
      { column: 1, direction: "ascending" },
    ]);
    expect(rows.map((row) => row.id)).toEqual(["row-1", "row-3", "row-0", "row-2"]);
  });
});

describe("the text filter", () => {
  it("keeps rows with local changes whatever the filter says", () => {
    const result = statement(25, ["Apple", "pear", "plum"]);
    let draft = editDraftCell(emptyDraft(), displayRows(result.rows, emptyDraft())[1], 1, { kind: "value", value: "x" }, result.rows);
    draft = deleteDraftRows(insertDraftRow(draft, 2), new Set(["row-2"]));
    const rows = filterRows(displayRows(result.rows, draft), result, draft, "APP");
    expect(rows.map((row) => row.id)).toEqual(["row-0", "row-1", "row-2", "new-1"]);
    expect(filterRows(displayRows(result.rows, emptyDraft()), result, emptyDraft(), "null")).toEqual([]);
  });
});

describe("paging", () => {
  const rows = displayRows(Array.from({ length: 250 }, (_, i) => [String(i)]), emptyDraft());

  it("slices local pages and clamps a page beyond the end", () => {
    const window = pageWindow(rows, null, 100, 7);
    expect([window.page, window.pageCount, window.rows.length, window.rows[0].id]).toEqual([2, 3, 50, "row-200"]);
    expect(pageRangeText(window, null, 250, false)).toBe("201–250 of 250");
    expect(pageRangeText(pageWindow(rows, null, 100, 0), null, 250, true)).toBe("1–100 of 250 matching rows");
  });

  it("counts one page for all rows, also when there are none", () => {
    const none = pageWindow([], null, "all", 0);
    expect([none.size, none.pageCount, none.page]).toEqual([1, 1, 0]);
    expect(pageRangeText(none, null, 0, false)).toBe("0 rows");
  });

  it("takes position and size from a server page", () => {
    const page: ResultPage = { token: "p", offset: 1500, limit: 500, totalRows: 1_000_000, hasNext: true, sort: [], filters: [] };
    const window = pageWindow(rows.slice(0, 20), page, 100, 0);
    expect([window.page, window.pageCount, window.size, window.rows.length]).toEqual([3, 2000, 500, 20]);
    expect(pageRangeText(pageWindow(rows, { ...page, offset: 0 }, 100, 0), { ...page, offset: 0 }, 500, false)).toBe("1–500 of 1,000,000");
    expect(pageRangeText(window, page, 500, true)).toBe("1,501–2,000 of 1,000,000 · 20 shown on this page");
    expect(pageRangeText(pageWindow([], page, 100, 0), page, 0, false)).toBe("0 of 1,000,000 rows");
  });

  it("describes a local result", () => {
    expect(localStatusText(statement(23, ["1"]), false)).toBe("1 row");
    expect(localStatusText({ ...statement(23, ["1", "2"]), rowCount: 5000, truncated: true }, true)).toBe(
      "Sorted locally · Showing first 2 of 5,000 rows · Filter/sort loaded rows only",
    );
  });
});
