import { describe, expect, it } from "vitest";
import { parseText } from "./syntax";
import { leaves, meaningfulTokens, nameOf, namePath, tokensInRange, wordOf, type Token } from "./tokens";

const tokensOf = (sql: string) => meaningfulTokens(tokensInRange(parseText(sql), sql, 0, sql.length));
const brief = (tokens: Token[]): unknown[] =>
  tokens.map((t) => (t.kind === "group" ? ["group", brief(t.children ?? [])] : [t.kind, t.text]));

describe("token model", () => {
  it("nests groups, merges touching pieces and drops comments", () => {
    expect(brief(tokensOf(`SELECT "a""b", 'it''s', x::int, f(y := 1) /* c */ FROM s.t;`))).toEqual([
      ["keyword", "SELECT"], ["quotedIdentifier", '"a""b"'], ["punctuation", ","], ["string", "'it''s'"], ["punctuation", ","],
      ["identifier", "x"], ["operator", "::"], ["type", "int"], ["punctuation", ","], ["identifier", "f"],
      ["group", [["identifier", "y"], ["operator", ":="], ["number", "1"]]],
      ["keyword", "FROM"], ["identifier", "s"], [".", "."], ["identifier", "t"],
    ]);
  });

  it("flattens groups into leaves with their delimiters", () => {
    expect(leaves(tokensOf("SELECT (1, [2])")).map((t) => t.text)).toEqual(["SELECT", "(", "1", ",", "[", "2", "]", ")"]);
  });

  it("names tokens", () => {
    const [select, quoted, , plain, , count] = tokensOf('SELECT "Mixed", Plain, count');
    expect([nameOf(select), nameOf(quoted), nameOf(plain), nameOf(count)]).toEqual([
      null, { name: "Mixed", quoted: true }, { name: "plain", quoted: false }, { name: "count", quoted: false },
    ]);
    expect([wordOf(select), wordOf(quoted)]).toEqual(["select", ""]);
    expect(namePath(tokensOf("SELECT a.b.c").slice(1))?.map((n) => n.name)).toEqual(["a", "b", "c"]);
    expect(namePath(tokensOf("SELECT a.").slice(1))).toBeNull();
  });
});
