// The grid's small details as tables: the row-number column's width, and what the cell dialog's picker shows.
import { describe, expect, it } from "vitest";
import { pickedText, pickerValue } from "./dateTimeText";
import { ROW_NUMBER_WIDTH, rowNumberWidth, scrollForCell, visibleWidths } from "./gridLayout";

describe("the row-number column", () => {
  it.each([
    [1, 40],
    [999, 40],
    [1_000, 44],
    [9_999, 44],
    [10_000, 52],
    [99_999, 52],
    [100_000, 60],
    [1_000_000, 68],
    [2_147_483_647, 92],
  ])("is wide enough for row %i: %i px", (largest, width) => {
    expect(rowNumberWidth(largest)).toBe(width);
  });

  it("is left out of the columns' share and of a cell's scroll", () => {
    expect(visibleWidths([90, 90], [0, 1], 500, 56)).toEqual([90, 500 - 56 - 90]);
    expect(visibleWidths([90, 90], [0, 1], 500)).toEqual([90, 500 - ROW_NUMBER_WIDTH - 90]);
    const view = { top: 0, left: 0, width: 300, height: 300 };
    expect(scrollForCell({ rowTop: 0, columnStart: 200, columnEnd: 290 }, view, 27, 56).left).toBe(290 + 56 - 300);
  });
});

describe("the cell dialog's picker", () => {
  it.each([
    ["timestamp", "2024-03-05 14:22:01", "2024-03-05T14:22:01"],
    ["timestamp", "2024-03-05 14:22:01.123456+02", "2024-03-05T14:22:01"],
    ["timestamp", "2024-03-05T14:22:01Z", "2024-03-05T14:22:01"],
    ["timestamp", " 2024-03-05 14:22 Europe/Vienna ", "2024-03-05T14:22"],
    ["timestamp", "2024-03-05", "2024-03-05T00:00"],
    ["timestamp", "12024-03-05 01:02:03", "12024-03-05T01:02:03"],
    ["timestamp", "2024-03-05 14:22:01 BC", ""],
    ["timestamp", "2024-03-05 24:00:00", ""],
    ["timestamp", "now", ""],
    ["timestamp", "infinity", ""],
    ["timestamp", "", ""],
    ["timestamp", "2023-02-29 10:00", ""],
    ["date", "2024-02-29", "2024-02-29"],
    ["date", "2024-02-29 10:00", ""],
    ["date", "today", ""],
    ["time", "14:22:01.5+05:30", "14:22:01"],
    ["time", "07:05", "07:05"],
    ["time", "24:00", ""],
    ["time", "allballs", ""],
  ] as const)("shows the %s %j as %j", (kind, text, value) => {
    expect(pickerValue(kind, text)).toBe(value);
  });

  it.each([
    ["timestamp", "2024-03-05T09:30:15", "2024-03-05 14:22:01+02", "2024-03-05 09:30:15 +02"],
    ["timestamp", "2024-03-05T09:30", "", "2024-03-05 09:30"],
    ["timestamp", "2024-03-05T09:30:15.000", "", "2024-03-05 09:30:15"],
    ["time", "09:30:15", "14:22 Europe/Vienna", "09:30:15 Europe/Vienna"],
    ["date", "2024-03-05", "2023-01-01", "2024-03-05"],
  ] as const)("writes the picked %s %j over %j as %j", (kind, picked, current, text) => {
    expect(pickedText(picked, kind, current)).toBe(text);
  });
});
