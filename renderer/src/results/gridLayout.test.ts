import { describe, expect, it } from "vitest";
import { naturalWidths, offsets, quantizeViewport, ROW_BAND, rowHeightOf, rowOverscan, scrollForCell, segments, visibleWidths, withKeptIndex } from "./gridLayout";
import type { StatementResult } from "../records/queryResult";

describe("column widths", () => {
  it("grows from the name and the first 100 rows within 90 to 600 pixels, and fills the viewport", () => {
    const statement: StatementResult = {
      command: "SELECT",
      columns: [{ name: "id", dataTypeId: 23 }, { name: "a_rather_long_column_name", dataTypeId: 25 }, { name: "j", dataTypeId: 114 }],
      rows: [["1", "x".repeat(500), { a: 1 }], ...Array.from({ length: 100 }, () => ["1", "y", null]), ["1".repeat(40), "z", null]],
      rowCount: 102,
      truncated: false,
    };
    const natural = naturalWidths(statement);
    expect(natural).toEqual([90, 600, 8 * 30 + 12]);
    expect(visibleWidths(natural, [0, 2], 1000)).toEqual([90, 1000 - 40 - 90]);
    expect(visibleWidths(natural, [0, 1], 300)).toEqual([90, 600]);
  });

  it("treats any row height other than 32 as 27", () => {
    expect([rowHeightOf(32), rowHeightOf(27), rowHeightOf(30)]).toEqual([32, 27, 27]);
  });
});

describe("windowing", () => {
  it("measures in bands of four rows and 64 pixels", () => {
    expect(quantizeViewport({ top: 215, left: 130, width: 800.4, height: 300 }, 27)).toEqual({ top: 108, left: 128, width: 800, height: 300 });
  });

  it("renders a small page whole, and on a large one at least the band's slack beyond the viewport", () => {
    expect([rowOverscan(100), rowOverscan(5000) >= ROW_BAND]).toEqual([100, true]);
  });

  it("keeps the focused item and separates runs of skipped items by gaps", () => {
    const o = offsets([10, 10, 10, 10, 10, 10, 10, 10]);
    expect(withKeptIndex(3, 4, 8, 0)).toEqual([0, 3, 4]);
    expect(withKeptIndex(3, 4, 8, 4)).toEqual([3, 4]);
    expect(segments([0, 3, 4], o)).toEqual([
      { kind: "item", index: 0 },
      { kind: "gap", size: 20, from: 1, to: 3 },
      { kind: "item", index: 3 },
      { kind: "item", index: 4 },
      { kind: "gap", size: 30, from: 5, to: 8 },
    ]);
    expect(segments([], offsets([]))).toEqual([]);
  });

  it("scrolls a cell into view below the header and right of the row numbers", () => {
    const view = { top: 270, left: 100, width: 500, height: 300 };
    expect(scrollForCell({ rowTop: 27 * 5, columnStart: 150, columnEnd: 250 }, view, 27)).toEqual({ top: 135, left: 100 });
    expect(scrollForCell({ rowTop: 27 * 20, columnStart: 400, columnEnd: 600 }, view, 27)).toEqual({ top: 27 * 22 - 300, left: 140 });
    expect(scrollForCell({ rowTop: 300, columnStart: 50, columnEnd: 150 }, view, 27)).toEqual({ top: 270, left: 50 });
  });
});
