import { describe, expect, it } from "vitest";
import { commonType, normalizeType, parseRoutineArguments, typeCompatibility } from "./types";

describe("normalizeType", () => {
  it.each([
    ["INT4", "integer"],
    ["pg_catalog.int4", "integer"],
    ["integer", "integer"],
    ["character varying(20)[]", "character varying[]"],
    ["setof public.orders", "public.orders"],
    ['"MyType"', '"MyType"'],
    ['public."MyType"', 'public."MyType"'],
    ["numeric(10, 2)", "numeric"],
    ["int[][]", "integer[]"],
    ["int [ ]", "integer[]"],
    ["timestamptz", "timestamp with time zone"],
    ["TIMESTAMP(3) WITHOUT TIME ZONE", "timestamp without time zone"],
    ["bpchar", "character"],
    ["public . money", "public.money"],
    ["  double   precision ", "double precision"],
    ["", null],
    ["expression", null],
    ["unknown", null],
    ["CTE column", null],
    ["value type", null],
  ])("%j → %j", (text, want) => {
    expect(normalizeType(text)).toBe(want);
  });
});

describe("typeCompatibility and commonType", () => {
  it.each([
    ["integer", "bigint", 2],
    ["integer", "smallint", -1],
    ["int4", "integer", 3],
    ["unknown", "text", 0],
    ["anyelement", "integer", 0],
    ["integer[]", "integer", -1],
    ["integer[]", "bigint[]", 2],
    ["varchar", "text", 2],
    ["date", "timestamptz", 2],
    ["timestamp", "timestamptz", 2],
    ["timestamptz", "timestamp", -1],
    ["boolean", "integer", -1],
  ])("%s → %s scores %d", (a, p, want) => {
    expect(typeCompatibility(a, p)).toBe(want);
  });

  it.each([
    [["integer", "bigint"], "bigint"],
    [["integer", "unknown"], "integer"],
    [["unknown"], "text"],
    [["integer", "expression"], "expression"],
    [["integer", "CTE column"], "expression"],
    [["varchar", "text"], "text"],
    [["int[]", "bigint[]"], "bigint[]"],
    [["date", "timestamp"], "timestamp without time zone"],
    [["date", "timestamptz", "timestamp"], "timestamp with time zone"],
    [["integer", "text"], "expression"],
    [["real", "numeric"], "real"],
  ])("%j → %s", (types, want) => {
    expect(commonType(types)).toBe(want);
  });
});

describe("parseRoutineArguments", () => {
  it.each([
    ["", []],
    ["integer, text", [[null, "integer", "in", false], [null, "text", "in", false]]],
    ["a integer, OUT b text", [["a", "integer", "in", false], ["b", "text", "out", false]]],
    ["x double precision", [["x", "double precision", "in", false]]],
    ["double precision", [[null, "double precision", "in", false]]],
    ['"Mixed" character varying DEFAULT \'a,b\'::text', [["Mixed", "character varying", "in", true]]],
    ["VARIADIC vals text[]", [["vals", "text[]", "variadic", true]]],
    ["INOUT n numeric(10,2) = 1", [["n", "numeric", "inout", true]]],
    ["anyelement", [[null, "anyelement", "in", false]]],
    ["public.orders", [[null, "public.orders", "in", false]]],
  ])("%j", (text, want) => {
    expect(parseRoutineArguments(text).map((a) => [a.name, a.dataType, a.mode, a.optional])).toEqual(want);
  });
});
