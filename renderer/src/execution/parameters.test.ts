import pg from "pg";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { postgresFixture } from "../sql/testdata/postgres";
import {
  ParameterMemory,
  findParameters,
  parameterLiteral,
  parameterNames,
  substituteParameters,
  type ParameterValue,
} from "./parameters";

describe("finding :name parameters", () => {
  it("counts only the plain occurrence among strings, identifiers, casts, slices and comments", () => {
    const sql = [
      "SELECT :id, ':id', \":id\", x::int, arr[1:n], arr[:m], E'\\':x', $$ :y $$, $t$ :z $t$",
      "-- :commented",
      "/* :b /* nested :c */ :d */ FROM t WHERE a.b = :id",
    ].join("\n");
    expect(parameterNames(sql)).toEqual(["id"]);
    const found = findParameters(sql);
    expect(found).toHaveLength(2);
    for (const p of found) expect(sql.slice(p.from, p.to)).toBe(":id");
  });

  it.each([
    { sql: "SELECT ARRAY[:a, :b]", names: ["a", "b"] },
    { sql: "SELECT ARRAY[[:a], [:b]]", names: ["a", "b"] },
    { sql: "SELECT arr[:a]", names: [] },
    { sql: "SELECT arr[ :a ]", names: [] },
    { sql: "SELECT f(:a)", names: ["a"] },
    { sql: "SELECT x:a, 't':b, \"q\":c, t.:d, f():e, y]:g, $1:h", names: [] },
    { sql: ":first at the start, then :second", names: ["first", "second"] },
    { sql: "SELECT 'unterminated :a", names: ["a"] },
    { sql: "SELECT :id + :id + :other", names: ["id", "other"] },
    { sql: "SELECT 1", names: [] },
  ])("$sql gives $names", ({ sql, names }) => {
    expect(parameterNames(sql)).toEqual(names);
  });
});

describe("substituting values", () => {
  it.each<{ value: ParameterValue; literal: string }>([
    { value: { mode: "value", text: "it's" }, literal: "'it''s'" },
    { value: { mode: "value", text: "a\\b" }, literal: " E'a\\\\b'" },
    { value: { mode: "value", text: "o'\\" }, literal: " E'o''\\\\'" },
    { value: { mode: "sql", text: "1, 2, 3" }, literal: "1, 2, 3" },
    { value: { mode: "null", text: "ignored" }, literal: "NULL" },
  ])("writes $value.mode $value.text as $literal", ({ value, literal }) => {
    expect(parameterLiteral(value)).toBe(literal);
  });

  it("replaces every occurrence of a name and leaves names without a value", () => {
    const values = new Map<string, ParameterValue>([["id", { mode: "sql", text: "42" }]]);
    expect(substituteParameters("SELECT :id, ':id', :id, :other", values)).toBe("SELECT 42, ':id', 42, :other");
  });
});

describe("parameter memory", () => {
  it("keeps 200 values and forgets the least recently written", () => {
    const memory = new ParameterMemory();
    for (let i = 0; i < 200; i++) memory.set("tab", `p${i}`, { mode: "value", text: String(i) });
    memory.set("tab", "p0", { mode: "value", text: "again" });
    memory.set("tab", "new", { mode: "sql", text: "1" });
    expect(memory.size).toBe(200);
    expect(memory.get("tab", "p1")).toBeUndefined();
    expect(memory.get("tab", "p0")).toEqual({ mode: "value", text: "again" });
    expect(memory.get("other", "p0")).toBeUndefined();
  });
});

// Random texts rich in the characters that break literals; no NUL (PostgreSQL text cannot hold it).
function randomValue(random: () => number): string {
  const alphabet = ["'", "\\", "\n", "\r", "\t", '"', "$", "$$", ":x", "E'", "--", "/*", "a", "Z", " ", "é", "😀", "\\'", "''"];
  const length = Math.floor(random() * 12);
  let out = "";
  for (let i = 0; i < length; i++) out += alphabet[Math.floor(random() * alphabet.length)];
  return out;
}

function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const fixture = postgresFixture();

describe.skipIf(fixture.skipReason !== null)("values read back unchanged on the PostgreSQL fixture", () => {
  const client = new pg.Client(fixture.config);
  beforeAll(() => client.connect());
  afterAll(() => client.end());

  it.each(["on", "off"])("with standard_conforming_strings %s", async (setting) => {
    await client.query(`SET standard_conforming_strings = ${setting}`);
    // The server warns about backslashes in E'' strings when the setting is off; that is not a failure.
    await client.query("SET escape_string_warning = off");
    const random = seeded(setting === "on" ? 16 : 61);
    const values = ["", "'", "\\", "\\'", "'\\", "line\nbreak", ...Array.from({ length: 300 }, () => randomValue(random))];
    for (const text of values) {
      const sql = substituteParameters("SELECT :v AS v, :v = :v AS same", { v: { mode: "value", text } });
      const { rows } = await client.query({ text: sql, rowMode: "array" });
      expect(rows[0], sql).toEqual([text, true]);
    }
  });
});
