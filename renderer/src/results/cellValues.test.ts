import { describe, expect, it } from "vitest";
import { arrayDelimiter, cellKind, formatCellText, normalizeCellText, validateCell, type CellColumn } from "./cellValues";

const column = (dataType: string, extra: Partial<CellColumn> = {}): CellColumn => ({ name: "c", dataType, nullable: true, ...extra });
const check = (dataType: string, text: string, extra: Partial<CellColumn> = {}) =>
  validateCell(column(dataType, extra), { kind: "value", value: text });

describe("cell kinds", () => {
  it.each([
    ["text[]", {}, "array"],
    ["mood", { enumValues: ["ok"] }, "enum"],
    ["jsonb", {}, "json"],
    ["date", {}, "date"],
    ["timestamp with time zone", {}, "timestamp"],
    ["time with time zone", {}, "time"],
    ["time(3) without time zone", {}, "time"],
    ["timetz", {}, "text"],
    ["integer", {}, "text"],
  ])("%s is %s", (type, extra, kind) => {
    expect(cellKind(column(type, extra))).toBe(kind);
  });

  it("uses the column's array delimiter, ';' for box[] and ',' otherwise", () => {
    expect(arrayDelimiter(column("box[]"))).toBe(";");
    expect(arrayDelimiter(column("widget[]", { arrayDelimiter: "|" }))).toBe("|");
    expect(arrayDelimiter(column("text[]"))).toBe(",");
  });
});

describe("validation", () => {
  it("checks NULL against the column and accepts DEFAULT", () => {
    expect(validateCell(column("text", { nullable: false }), { kind: "null" })).toBe("This column does not allow NULL.");
    expect(validateCell(column("integer", { nullable: false }), { kind: "default" })).toBeNull();
  });

  it("limits a cell to 2,000,000 bytes without zero characters", () => {
    const limit = "A cell must be smaller than 2 MB and cannot contain a zero byte.";
    expect(check("text", "a".repeat(2_000_000))).toBeNull();
    expect(check("text", "a".repeat(2_000_001))).toBe(limit);
    expect(check("text", "é".repeat(1_000_001))).toBe(limit);
    expect(check("text", "a\u0000b")).toBe(limit);
  });

  it.each([
    ["smallint", "32767", null],
    ["smallint", "32768", "The value is outside the smallint range."],
    ["bigint", "-9223372036854775808", null],
    ["bigint", "9223372036854775808", "The value is outside the bigint range."],
    ["integer", "1e5", "Enter a whole number."],
    ["integer", "+0", null],
    ["numeric", "1e5", null],
    ["numeric", ".5", null],
    ["numeric", "-Infinity", null],
    ["numeric", "NaN", null],
    ["numeric", "-nan", "Enter a number."],
    ["numeric", "1,5", "Enter a number."],
    ["numeric", ".", "Enter a number."],
    ["numeric(5,2)", "999.994", null],
    ["numeric(5,2)", "999.995", "The value is outside the numeric(5,2) range."],
    ["numeric(5,2)", "Infinity", "The value is outside the numeric(5,2) range."],
    ["numeric(3,-1)", "1235", null],
    ["numeric(3,-1)", "9995", "The value is outside the numeric(3,-1) range."],
    ["numeric", "1e131071", null],
    ["numeric", "1e131072", "The value is outside the numeric range."],
    ["numeric", "1e-16384", "The value is outside the numeric range."],
    ["real", "1e39", "The value is outside the real range."],
    ["real", "1e-45", null],
    ["double precision", "2e-324", "The value is outside the double precision range."],
    ["double precision", "-nan", null],
    ["boolean", "Yes", null],
    ["boolean", "maybe", "Enter true or false."],
    ["uuid", "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", null],
    ["uuid", "a0eebc999c0b4ef8bb6d6bb9bd380a11", null],
    ["uuid", "a0eebc99-9c0b4ef8-bb6d-6bb9bd380a11", "Enter a UUID."],
  ])("%s %j → %j", (type, text, message) => {
    expect(check(type, text)).toBe(message);
  });

  it.each([
    ["date", "2024-02-29", null],
    ["date", "2023-02-29", "The date does not exist."],
    ["date", "1900-02-29", "The date does not exist."],
    ["date", "2000-02-29", null],
    ["date", "2024-01-01 10:00", "Use YYYY-MM-DD for a date without a time."],
    ["date", "01/02/2024", "Use an ISO date (YYYY-MM-DD), optionally followed by a time and time zone."],
    ["date", "Tomorrow", null],
    ["date", "5874898-01-01", "The date is outside the supported range."],
    ["time", "24:00", null],
    ["time", "24:00:01", "The time is outside the valid range."],
    ["time", "10:00+16", "The time-zone offset is outside the valid range."],
    ["time", "10:00 +05:30", null],
    ["time", "10:00 Europe/Berlin", "Use HH:MM[:SS[.ffffff]], with an optional time zone."],
    ["time", "infinity", "Use HH:MM[:SS[.ffffff]], with an optional time zone."],
    ["timestamp with time zone", "2024-01-01T10:00:00.123456Z", null],
    ["timestamp with time zone", "2024-01-01T10:00:00.1234567Z", "Use HH:MM[:SS[.ffffff]], with an optional time zone."],
    ["timestamp with time zone", "2024-01-01 10:00 America/Argentina/Buenos_Aires", null],
    ["timestamp without time zone", "2024-01-01", null],
    ["timestamp without time zone", "2024-01-0110:00", "Use an ISO date (YYYY-MM-DD), optionally followed by a time and time zone."],
    ["timestamp without time zone", "-infinity", null],
  ])("%s %j → %j", (type, text, message) => {
    expect(check(type, text)).toBe(message);
  });

  it("checks JSON strictly, and what jsonb cannot store", () => {
    expect(check("json", '{"a": [1, 2.50]}')).toBeNull();
    expect(check("json", "{'a': 1}")).toMatch(/JSON/);
    expect(check("json", "[1,]")).not.toBeNull();
    expect(check("json", '"\\u0000"')).toBeNull();
    expect(check("jsonb", '"\\u0000"')).toBe("jsonb cannot store the escape \\u0000.");
    expect(check("jsonb", '"\\\\u0000"')).toBeNull();
    expect(check("jsonb", '"\\ud83d\\ude00"')).toBeNull();
    expect(check("jsonb", '"\\ud83d"')).toBe("Unicode escapes for surrogates must come in pairs in jsonb.");
    expect(check("jsonb", "[1e1000000]")).toBe("A JSON number is outside the numeric range.");
    expect(check("json", "[1e1000000]")).toBeNull();
  });

  it("checks enumeration labels", () => {
    expect(check("mood", "ok", { enumValues: ["ok", "sad"] })).toBeNull();
    expect(check("mood", "OK", { enumValues: ["ok", "sad"] })).toBe("Choose a value from the enum list.");
  });

  it.each([
    ["integer[]", "{1,x}", "Array element: Enter a whole number."],
    ["integer[]", "{1,NULL, 3 }", null],
    ["integer[]", '{"NULL"}', "Array element: Enter a whole number."],
    ["integer[]", "{{1,2},{3}}", "Every nested array must have the same dimensions."],
    ["integer[]", "{{}}", "Nested arrays cannot be empty."],
    ["integer[]", "[[1,2],[3,4]]", null],
    ["integer[]", "[1, {\"a\": 1}]", "Array elements must be strings, numbers, booleans, null, or arrays."],
    ["integer[]", "[1,]", "Enter a valid JSON array or PostgreSQL array literal."],
    ["integer[]", "1,2", "Enter a JSON array or PostgreSQL array literal."],
    ["integer[]", "[1:2]={1,2}", null],
    ["integer[]", "[1:2]={1}", "The array's explicit bounds do not match its elements."],
    ["integer[]", "{{{{{{{1}}}}}}}", "Arrays can have at most 6 dimensions."],
    ["text[]", '{"a\\"b", c\\,d, ""}', null],
    ["text[]", "{a,,b}", 'Quote empty array values as "".'],
    ["text[]", '{a"b}', "Quote array values containing braces or quotation marks."],
    ["text[]", '{"a" "b"}', 'Expected "," between array elements.'],
    ["text[]", '{"abc', "Unclosed quoted array value."],
    ["text[]", "{abc\\", "Unclosed array escape."],
    ["text[]", "{a,b", "Unclosed array literal."],
    ["text[]", "{a} x", "Unexpected text after the array."],
    ["box[]", "{(1,1),(0,0);(2,2),(1,1)}", null],
  ])("%s %j → %j", (type, text, message) => {
    expect(check(type, text)).toBe(message);
  });
});

describe("normalisation and formatting", () => {
  it("stores a JSON array as a literal with quoted texts, NULL and numbers as written", () => {
    expect(normalizeCellText(column("text[]"), ' ["a", null, 1.10, true]')).toBe('{"a",NULL,"1.10","true"}');
    expect(normalizeCellText(column("text[]"), '[["x\\"y\\\\"], [null]]')).toBe('{{"x\\"y\\\\"},{NULL}}');
    expect(() => normalizeCellText(column("text[]"), '["a", ["b"]]')).toThrow("Every nested array must have the same dimensions.");
    expect(normalizeCellText(column("box[]"), "[1, 2]")).toBe('{"1";"2"}');
    expect(normalizeCellText(column("text[]"), "[1:1]={a}")).toBe("[1:1]={a}");
    expect(normalizeCellText(column("text"), "[1]")).toBe("[1]");
  });

  it("formats JSON by changing only white space, and literals as JSON arrays", () => {
    expect(formatCellText('{"a":[1.10,{}]}', "json", ",")).toEqual({ text: '{\n  "a": [\n    1.10,\n    {}\n  ]\n}' });
    expect(formatCellText("{a,NULL,{b}}", "array", ",")).toEqual({ error: "Every nested array must have the same dimensions." });
    expect(formatCellText('{a,NULL,"c d"}', "array", ",")).toEqual({ text: '[\n  "a",\n  null,\n  "c d"\n]' });
    expect(formatCellText(" [1:1]={a}", "array", ",")).toEqual({
      error: "Formatting would discard the explicit array bounds. Edit this PostgreSQL array literal directly to preserve its bounds.",
    });
    expect("error" in formatCellText("{", "json", ",")).toBe(true);
  });
});
