import { describe, expect, it } from "vitest";
import { copiedText, mapImportRows, readDelimited, recallCopy, rememberCopy, type ReadRows } from "./delimitedText";
import type { ResultEditColumn } from "../records/queryResult";

const rows = (text: string, delimiter = ",") => {
  const outcome = readDelimited(text, delimiter);
  if ("error" in outcome) throw new Error(outcome.error);
  return outcome.rows.map((row) => row.map((field) => (field.quoted ? `"${field.text}"` : field.text)));
};
const error = (text: string, delimiter = ",") => {
  const outcome = readDelimited(text, delimiter);
  return "error" in outcome ? outcome.error : null;
};

describe("reading delimited text", () => {
  it("reads quoted fields with delimiters, doubled quotes and line breaks, after a byte-order mark", () => {
    expect(rows('\uFEFFa,"b,c","d""e"\r\n"x\ny",,""\n')).toEqual([
      ["a", '"b,c"', '"d"e"'],
      ['"x\ny"', "", '""'],
    ]);
    expect(rows("a\tb\rc\td", "\t")).toEqual([["a", "b"], ["c", "d"]]);
  });

  it("adds no row for a final line break, and one empty field for a lone line break", () => {
    expect(rows("a\n")).toEqual([["a"]]);
    expect(rows("\n")).toEqual([[""]]);
    expect(rows("a,\n")).toEqual([["a", ""]]);
    expect(error("")).toBe("There are no rows to import.");
  });

  it.each([
    ['ab"c', "Unexpected quotation mark or text after a quoted field on row 1."],
    ['x\n"a"b', "Unexpected quotation mark or text after a quoted field on row 2."],
    ['"abc', "The imported text has an unclosed quoted value."],
    ["a,b\nc", "Rows have different numbers of fields. Check the delimiter and quoted values. No rows were imported."],
  ])("refuses %j", (text, message) => {
    expect(error(text)).toBe(message);
  });

  it("holds a header and 5,000 rows, and refuses more", () => {
    expect(rows("h\n" + "1\n".repeat(5000))).toHaveLength(5001);
    expect(error("h\n" + "1\n".repeat(5001))).toBe("Import is limited to 5,000 rows. Split the file or use PostgreSQL restore.");
    expect(error(`${"a,".repeat(99)}a\n`.repeat(5000) + "x")).toBe(
      "Import is limited to 500,000 fields. Split the file or use PostgreSQL restore. No rows were imported.",
    );
    expect(error("a".repeat(33_554_433))).toBe("Import is limited to 32 MiB. Use PostgreSQL restore for larger files.");
  });
});

const column = (name: string, extra: Partial<ResultEditColumn> = {}): ResultEditColumn => ({
  name, nullable: true, hasDefault: false, generated: false, primaryKey: false, dataType: "text", ...extra,
});
const columns = [column("id", { dataType: "integer", nullable: false, hasDefault: true }), column("note"), column("tags", { dataType: "text[]" }), column("g", { generated: true })];
const options = { nullMarker: "\\N", defaultMarker: "", emptyIsNull: false };
const read = (text: string): ReadRows => {
  const outcome = readDelimited(text, ",");
  if ("error" in outcome) throw new Error(outcome.error);
  return outcome.rows;
};

describe("mapping read rows", () => {
  it("turns unquoted markers into NULL and DEFAULT while quoted markers stay text, and normalises arrays", () => {
    const outcome = mapImportRows(read('\\N,"\\N","[""a"",null]"\nDEF,,{b}'), [1, -1, 2], columns, { ...options, defaultMarker: "DEF" });
    expect(outcome.errors).toEqual([]);
    expect(outcome.values).toEqual([
      [{ column: 1, value: { kind: "null" } }, { column: 2, value: { kind: "value", value: '{"a",NULL}' } }],
      [{ column: 1, value: { kind: "default" } }, { column: 2, value: { kind: "value", value: "{b}" } }],
    ]);
    const empty = mapImportRows(read('"",\n'), [1, -1], columns, { ...options, emptyIsNull: true });
    expect(empty.values).toEqual([[{ column: 1, value: { kind: "value", value: "" } }]]);
    expect(mapImportRows(read(",x"), [1, -1], columns, { ...options, emptyIsNull: true }).values).toEqual([[{ column: 1, value: { kind: "null" } }]]);
  });

  it("collects every problem in order", () => {
    const outcome = mapImportRows(read("x,1,[1\n\\N,2,{a}"), [0, 3, 2], columns, options);
    expect(outcome.errors).toEqual([
      "Row 1, id: Enter a whole number.",
      "Row 1: destination column is read-only.",
      "Row 1, tags: Enter a valid JSON array or PostgreSQL array literal.",
      "Row 2, id: This column does not allow NULL.",
      "Row 2: destination column is read-only.",
    ]);
    expect(mapImportRows(read("a,b"), [-1, -1], columns, options).errors).toEqual(["Map at least one source column."]);
    expect(mapImportRows(read("a,b"), [1, 1], columns, options).errors).toEqual(["Each destination column can only be mapped once."]);
    expect(mapImportRows(read("a"), [1], columns, { ...options, defaultMarker: "\\N" }).errors).toEqual(["NULL and DEFAULT markers must be different."]);
    expect(mapImportRows(read("a\n".repeat(5001)), [1], columns, options).errors).toEqual(["Import is limited to 5,000 rows. No rows were imported."]);
  });
});

describe("copied text", () => {
  const text = (value: string) => ({ kind: "value" as const, value });
  it.each([
    ["one cell with a tab, TSV", [[text('a\t"b"')]], "tsv", '"a\t""b"""'],
    ["one plain cell", [[text("a,b")]], "csv", "a,b"],
    ["NULL and an empty text, CSV", [[{ kind: "null" }, text("")]], "csv", ',""'],
    ["a block, CSV", [[text("x,y"), { kind: "default" }], [text('q"'), { kind: "null" }]], "csv", '"x,y","DEFAULT"\r\n"q""",'],
    ["a block, TSV", [[text("a b"), { kind: "null" }], [text("l\nf"), text("")]], "tsv", 'a b\tNULL\n"l\nf"\t'],
  ] as const)("%s", (_name, cells, extractor, expected) => {
    expect(copiedText(cells as never, extractor)).toBe(expected);
  });

  it("gives back the values of the last copy only for exactly that text", () => {
    const cells = [[{ kind: "null" as const }, text("NULL")], [{ kind: "default" as const }, text("")]];
    const copied = copiedText(cells, "tsv");
    rememberCopy(copied, cells);
    expect(recallCopy(copied)?.map((row) => row.map((field) => field.value))).toEqual(cells);
    expect(recallCopy(`${copied}\n`)).toBeNull();
  });
});
