import { describe, expect, it } from "vitest";
import { catalogIndex, type RoutineInfo, type SchemaInfo } from "./catalog";
import { castTargetType, matchSignature, resolveOverloads, routineCandidates } from "./signatures";
import type { Token } from "./tokens";

const routine = (schema: string, name: string, args: string, returnType: string, kind = "function"): RoutineInfo => ({
  schema, name, kind, arguments: args, returnType,
});

describe("overloads", () => {
  const info: SchemaInfo = {
    schemas: ["public", "other", "pg_catalog"],
    searchPath: ["other", "public"],
    tables: [{ schema: "public", name: "orders", kind: "table", columns: [{ name: "id", dataType: "integer" }] }],
    routines: [
      routine("public", "f", "integer", "integer"),
      routine("other", "f", "integer", "text"),
      routine("pg_catalog", "array_append", "anyarray, anyelement", "anyarray"),
      routine("pg_catalog", "cmp", "anycompatible, anycompatible", "anycompatible"),
      routine("public", "d", "a integer, b text DEFAULT 'x'::text", "integer"),
      routine("public", "v", "VARIADIC vals text[]", "text"),
      routine("public", "p", "a integer", "", "procedure"),
      routine("public", "mood_of", "m mood", "text"),
      routine("pg_catalog", "enum_first", "anyenum", "anyenum"),
    ],
    types: [{ schema: "public", name: "mood", kind: "enum", values: ["sad"] }, { schema: "public", name: "money2", kind: "base" }],
  };
  const catalog = catalogIndex(info);
  const path = (...names: string[]) => names.map((name) => ({ name, quoted: false }));
  const one = (name: string) => info.routines!.find((r) => r.name === name)!;

  it("keeps the first schema of the search path per signature and leaves procedures out", () => {
    expect(routineCandidates(path("f"), catalog).map((r) => r.schema)).toEqual(["other"]);
    expect(routineCandidates(path("public", "f"), catalog).map((r) => r.schema)).toEqual(["public"]);
    expect(routineCandidates(path("p"), catalog)).toEqual([]);
  });

  it.each([
    ["array_append", ["integer[]", "text"], false, false, undefined],
    ["array_append", ["integer[]", "integer"], false, false, ["integer[]", 2]],
    ["cmp", ["integer", "numeric"], false, false, ["numeric", 2]],
    ["d", ["integer"], false, false, ["integer", 30]],
    ["d", [], false, false, undefined],
    ["d", [], true, false, ["integer", 0]],
    ["v", ["text", "text", "unknown"], false, false, ["text", 62]],
    ["v", ["text[]"], false, true, ["text", 30]],
    ["v", ["text", "text"], false, true, undefined],
    ["f", ["expression"], false, false, undefined],
    ["enum_first", ["mood"], false, false, ["mood", 1]],
    ["enum_first", ["integer"], false, false, undefined],
  ])("%s(%j) partial=%s variadic=%s", (name, args, partial, variadic, want) => {
    const match = matchSignature(one(name), args as string[], catalog, partial as boolean, variadic as boolean);
    expect(match ? [match.returnType, match.score] : undefined).toEqual(want);
  });

  it("scores literals and sorts overloads", () => {
    const lit = catalogIndex({ schemas: [], tables: [], routines: [routine("pg_catalog", "g", "text", "text"), routine("pg_catalog", "g", "integer", "integer")] });
    expect(resolveOverloads(path("g"), ["unknown"], lit, false, false).map((m) => [m.returnType, m.score])).toEqual([
      ["text", 2],
      ["integer", 0],
    ]);
  });

  it("accepts cast targets the catalog or the base types know", () => {
    const tok = (...texts: string[]): Token[] =>
      texts.map((text, i) => (text.startsWith("(") || text.startsWith("[")
        ? { kind: "group", text, from: i, to: i + 1, children: [] }
        : { kind: "identifier", text, from: i, to: i + 1 }));
    expect(castTargetType(tok("numeric", "(10,2)"), catalog)).toBe("numeric");
    expect(castTargetType(tok("int", "[]"), catalog)).toBe("integer[]");
    expect(castTargetType(tok("public", ".", "mood"), catalog)).toBe("public.mood");
    expect(castTargetType(tok("mood"), catalog)).toBe("mood");
    expect(castTargetType(tok("public", ".", "nothing"), catalog)).toBe("expression");
    expect(castTargetType(tok("double", "precision"), catalog)).toBe("double precision");
  });
});
