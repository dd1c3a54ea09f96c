import { describe, expect, it } from "vitest";
import { steppedWidth } from "./contentWidth";

// Text area 600 px wide, steps of 300 px.
const FILL = 600;
const STEP = 300;

describe("the content's stepped minimum width", () => {
  it.each([
    // [case, natural, current, mayShrink, expected]
    ["text that fits needs none", 580, 0, false, 0],
    ["text passing the text area gets one step of room", 601, 0, false, 900],
    ["growth inside the step keeps it", 880, 900, false, 900],
    ["reaching the step exactly keeps it", 900, 900, false, 900],
    ["crossing the step grows by a step", 905, 900, false, 1200],
    ["a jump wider grows to the step past it", 1850, 900, false, 2100],
    ["narrower text keeps the width while shrinking is not asked", 610, 2100, false, 2100],
    ["narrower by up to two steps keeps it", 1500, 2100, true, 2100],
    ["narrower by more than two steps shrinks to its step", 1450, 2100, true, 1500],
    ["text that fits again lets the width go", 400, 2100, true, 0],
    ["text that fits, no minimum set", 400, 0, true, 0],
  ])("%s", (_case, natural, current, mayShrink, expected) => {
    expect(steppedWidth(natural, current, FILL, STEP, mayShrink)).toBe(expected);
  });

  it("answers whole pixels, so the width read back never passes the width written", () => {
    expect(steppedWidth(700, 0, 601, 300.5, false)).toBe(902);
  });
});
