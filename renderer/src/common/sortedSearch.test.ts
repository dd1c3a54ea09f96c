import { describe, expect, it } from "vitest";
import { lastAtOrBefore } from "./sortedSearch";

describe("lastAtOrBefore", () => {
  const values = [0, 3, 3, 7, 12];
  it.each([
    [-1, 0],
    [0, 0],
    [2, 0],
    [3, 2],
    [6, 2],
    [7, 3],
    [11, 3],
    [12, 4],
    [99, 4],
  ])("finds the last value at or before %d at %d", (value, place) => {
    expect(lastAtOrBefore(values.length, value, (i) => values[i])).toBe(place);
  });

  it("answers 0 for no values and for one", () => {
    expect(lastAtOrBefore(0, 5, () => Number.NaN)).toBe(0);
    expect(lastAtOrBefore(1, -5, () => 4)).toBe(0);
  });
});
