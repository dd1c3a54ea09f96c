import { describe, expect, it } from "vitest";
import { catalogIndex } from "./catalog";
import { builtinResultType } from "./functions";

describe("builtinResultType", () => {
  const p = (name: string) => [{ name, quoted: false }];
  it.each([
    ["sum", ["integer"], "bigint"],
    ["sum", ["bigint"], "numeric"],
    ["avg", ["real"], "double precision"],
    ["min", ["uuid"], "uuid"],
    ["lag", ["text", "integer", "text"], "text"],
    ["substring", ["text", "integer", "integer"], "text"],
    ["length", ["bytea"], "integer"],
    ["round", ["integer"], "double precision"],
    ["round", ["numeric", "integer"], "numeric"],
    ["array_agg", ["integer[]"], "integer[]"],
    ["array_agg", ["text"], "text[]"],
    ["unnest", ["integer[]"], "integer"],
    ["generate_series", ["integer", "bigint"], "bigint"],
    ["generate_series", ["timestamp", "timestamp", "interval"], "timestamp without time zone"],
    ["jsonb_build_object", [], "jsonb"],
    ["now", [], "timestamp with time zone"],
    ["count", ["expression"], "expression"],
    ["nosuch", ["integer"], "expression"],
  ])("%s(%j) → %s", (name, args, want) => {
    expect(builtinResultType(p(name), args)).toBe(want);
  });
  it("ignores other schemas", () => {
    expect(builtinResultType([{ name: "x", quoted: false }, { name: "count", quoted: false }], ["integer"])).toBe("expression");
    expect(catalogIndex(null).searchPath).toEqual([]);
  });
});
