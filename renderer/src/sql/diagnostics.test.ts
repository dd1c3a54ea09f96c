import { describe, expect, it } from "vitest";
import { lexicalDiagnostics } from "./diagnostics";

describe("lexicalDiagnostics", () => {
  it.each([
    ["clean", "SELECT (1), a[1], 'x''y', \"q\"\"r\", $$ ( $$;", []],
    ["unterminated string", "SELECT 'abc", [[7, 8, "Unterminated string literal."]]],
    ["unterminated identifier", 'SELECT "abc', [[7, 8, "Unterminated quoted identifier."]]],
    ["unterminated comment", "SELECT 1 /* a /* b */", [[9, 10, "Unterminated block comment. Add */."]]],
    ["unterminated dollar stops", "SELECT $fn$ ( [ 'x", [[7, 8, "Unterminated dollar-quoted string. Add $fn$."]]],
    ["paren closed by bracket", "SELECT (1]", [[7, 8, "Unclosed (. Add )."], [9, 10, "Unexpected closing ]."]]],
    ["extra closer", "SELECT 1)", [[8, 9, "Unexpected closing )."]]],
    ["unclosed bracket", "SELECT a[1", [[8, 9, "Unclosed [. Add ]."]]],
    ["emoji width", "SELECT (😀", [[7, 8, "Unclosed (. Add )."]]],
    ["escape string backslash quote", "SELECT e'\\'' ", []],
    ["quote after identifier e is plain", "SELECT the'\\' ", []],
    ["brackets in comments ignored", "-- (\nSELECT 1 /* [ */", []],
    ["line comment ends at a carriage return", "SELECT 1 -- c\r'x", [[14, 15, "Unterminated string literal."]]],
    ["psql lines and COPY data are not SQL", "\\echo it's (\nCOPY t FROM stdin;\nit's (\n\\.\nSELECT 'x", [[49, 50, "Unterminated string literal."]]],
  ])("%s", (_name, sql, want) => {
    expect(lexicalDiagnostics(sql).map((d) => [d.from, d.to, d.message])).toEqual(want);
    for (const d of lexicalDiagnostics(sql)) expect(d.severity).toBe("warning");
  });

  it("marks a character outside the basic plane with two code units", () => {
    expect(lexicalDiagnostics("😀)").map((d) => [d.from, d.to])).toEqual([[2, 3]]);
    expect(lexicalDiagnostics("SELECT 1; ]").length).toBe(1);
  });

  it("stops at 100 diagnostics", () => {
    expect(lexicalDiagnostics(")".repeat(150))).toHaveLength(100);
    expect(lexicalDiagnostics("(".repeat(150))).toHaveLength(100);
  });
});
