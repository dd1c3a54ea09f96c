import { describe, expect, it } from "vitest";
import type { TableInfo } from "../sql/catalog";
import { answerBlocks, inlineSpans } from "./answerMarkdown";
import { codeReference, displayIdentifier, proseReferences, referenceLookup } from "./answerReferences";

const table = (schema: string, name: string, ...columns: string[]): TableInfo => ({
  schema,
  name,
  kind: "table",
  columns: columns.map((column) => ({ name: column, dataType: "text" })),
});

describe("answer blocks", () => {
  it("reads fences, headings, lists and paragraphs", () => {
    const text = [
      "## Plan",
      "First line",
      "second line",
      "",
      "- one",
      "  more of one",
      "- two",
      "3. three",
      "4) four",
      "~~~~sql",
      "select 1;",
      "~~~",
      "still code",
      "~~~~",
      "```",
      "unclosed",
    ].join("\n");
    expect(answerBlocks(text)).toEqual([
      { kind: "heading", text: "Plan" },
      { kind: "paragraph", text: "First line\nsecond line" },
      { kind: "list", ordered: false, start: 1, items: ["one\nmore of one", "two"] },
      { kind: "list", ordered: true, start: 3, items: ["three", "four"] },
      { kind: "code", info: "sql", text: "select 1;\n~~~\nstill code" },
      { kind: "code", info: "", text: "unclosed" },
    ]);
  });

  it("keeps markup it does not know as text", () => {
    const hostile = "<img src=x onerror=alert(1)> [link](javascript:x) *em*";
    expect(answerBlocks(hostile)).toEqual([{ kind: "paragraph", text: hostile }]);
    expect(inlineSpans("a `b` **c** ` d")).toEqual([
      { kind: "text", text: "a " },
      { kind: "code", text: "b" },
      { kind: "text", text: " " },
      { kind: "bold", text: "c" },
      { kind: "text", text: " ` d" },
    ]);
  });
});

describe("catalog references", () => {
  const tables = [table("public", "orders", "id", "total"), table("sales", "orders", "id"), table("public", "Users", "name")];

  it("links qualified names, and bare ones only with the whole catalog and when unambiguous", () => {
    const partial = referenceLookup(tables, 10);
    const spans = proseReferences("See public.orders.total and sales.orders, not total.", partial);
    expect(spans.filter((s) => s.kind === "reference").map((s) => s.kind === "reference" && s.label)).toEqual([
      "Go to public.orders.total",
      "Go to sales.orders",
    ]);
    expect(codeReference("total", partial)).toBeNull();
    const whole = referenceLookup(tables, 3);
    expect(codeReference("total", whole)).toEqual({ kind: "column", schema: "public", table: "orders", name: "total" });
    expect(codeReference("orders", whole)).toBeNull();
    expect(codeReference("id", whole)).toBeNull();
  });

  it("reads quoted names and refuses chains glued to other text", () => {
    const lookup = referenceLookup(tables, 10);
    expect(codeReference('"public"."Users"', lookup)).toEqual({ kind: "table", schema: "public", name: "Users" });
    expect(codeReference('\\"public\\".\\"Users\\"', lookup)).toEqual({ kind: "table", schema: "public", name: "Users" });
    expect(codeReference("public . orders", lookup)).toEqual({ kind: "table", schema: "public", name: "orders" });
    for (const prose of ["/public.orders", "x@public.orders", "public.orders/x", "$public.orders"]) {
      expect(proseReferences(prose, lookup).every((s) => s.kind === "text")).toBe(true);
    }
    expect(proseReferences("public.Users", lookup).every((s) => s.kind === "text")).toBe(true);
  });

  it("writes identifiers bare only when SQL reads them back unchanged", () => {
    expect(["orders", "Users", "select", "a b", 'q"t', "x$1"].map(displayIdentifier)).toEqual([
      "orders",
      '"Users"',
      '"select"',
      '"a b"',
      '"q""t"',
      "x$1",
    ]);
  });
});
