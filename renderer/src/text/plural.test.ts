import { describe, expect, it } from "vitest";
import { counted, groupedDigits, localeDigits } from "./plural";

describe("counted words", () => {
  it.each([
    [0, "0 rows"],
    [1, "1 row"],
    [2, "2 rows"],
  ])("%i reads %s", (count, text) => {
    expect(counted(count, "row")).toBe(text);
  });

  it("groups digits as the locale does, with the formatter made once kept for later counts", () => {
    for (const count of [0, 1, 999, 12_345, 1_234_567, 12_345]) {
      expect(groupedDigits(count)).toBe(localeDigits(count));
    }
    expect(counted(12_345, "row", "rows", groupedDigits)).toBe(`${localeDigits(12_345)} rows`);
  });
});
