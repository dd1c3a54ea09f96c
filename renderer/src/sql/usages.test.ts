import { describe, expect, it } from "vitest";
import { createSymbolResolver } from "./symbols";
import { sqlEditorState } from "./syntax";
import { testSchema } from "./testdata/catalog";
import {
  findUsagesGradually,
  findUsagesNow,
  PARSED_STATEMENT_LIMIT,
  relocateUsage,
  type UsageDocument,
  type UsageLimits,
  type UsageSearchRequest,
} from "./usages";
import { sqlFileTabName, usageDocuments } from "./usageDocuments";

const doc = (id: string, sql: string, extra: Partial<UsageDocument> = {}): UsageDocument => ({
  id, name: id, sourceId: "src", sql, kind: "console", metadata: testSchema, ...extra,
});

function symbolIn(sql: string, word: string, n = 1) {
  let from = -1;
  for (let k = 0; k < n; k++) from = sql.indexOf(word, from + 1);
  return createSymbolResolver(sqlEditorState(sql), testSchema).resolve(from)[0];
}

const ordersQuery = "SELECT o.id FROM orders o WHERE o.total > 1";
const tableRequest: UsageSearchRequest = { documentId: "a", sourceId: "src", symbol: symbolIn(ordersQuery, "orders") };
const limits = (over: Partial<UsageLimits>): UsageLimits => ({ maxDocuments: 5_100, maxBytes: 67_108_864, maxIdentifiers: 250_000, maxUsages: 5_000, ...over });

describe("find usages", () => {
  it("finds a catalog table across documents of the same data source", () => {
    const result = findUsagesNow(tableRequest, [
      doc("a", ordersQuery),
      doc("b", "-- x\nSELECT * FROM public.orders;\nSELECT 1 FROM sales.orders", { path: "/p/b.sql", kind: "file" }),
      doc("c", "SELECT * FROM orders", { sourceId: "other" }),
      doc("a", "SELECT * FROM orders"),
    ]);
    expect(result.usages.map((u) => [u.documentId, u.line, u.column, u.lineText, u.detail, u.kind])).toEqual([
      ["a", 1, 18, ordersQuery, "table", "console"],
      ["b", 2, 22, "SELECT * FROM public.orders;", "table", "file"],
    ]);
    expect([result.searchedDocuments, result.skippedDocuments, result.truncated]).toEqual([2, 2, false]);
  });

  it("refuses a catalog symbol without a data source", () => {
    const result = findUsagesNow({ ...tableRequest, sourceId: null }, [doc("a", ordersQuery, { sourceId: null })]);
    expect(result.unsupportedReason).toBe("This symbol has no supported local or source-bound catalog identity.");
    expect(result.usages).toEqual([]);
  });

  it("searches a local symbol only in its own document and leaves its declaration out", () => {
    const alias = symbolIn(ordersQuery, "o", 3);
    expect(alias.kind).toBe("alias");
    const result = findUsagesNow({ documentId: "a", sourceId: null, symbol: alias }, [
      doc("a", ordersQuery, { sourceId: null }),
      doc("b", ordersQuery, { sourceId: null }),
    ]);
    expect(result.usages.map((u) => u.from)).toEqual([7, 32]);
    expect(result.skippedDocuments).toBe(1);
  });

  it("leaves out a definition tab's own declarations", () => {
    const result = findUsagesNow(tableRequest, [doc("d", "SELECT * FROM orders JOIN orders x ON true", { kind: "ddl", declarations: [{ from: 14, to: 20 }] })]);
    expect(result.usages.map((u) => [u.from, u.kind])).toEqual([[26, "ddl"]]);
  });

  it("stops at the usage limit and keeps what it found", () => {
    const result = findUsagesNow(tableRequest, [doc("a", "SELECT 1 FROM orders, orders x;"), doc("b", "SELECT 1 FROM orders")], limits({ maxUsages: 2 }));
    expect(result.usages).toHaveLength(2);
    expect(result.warnings).toEqual(["The reference result limit was reached."]);
    expect(result.truncated).toBe(true);
  });

  it("skips a document over the byte budget but searches a later small one", () => {
    const big = doc("big", `SELECT 1 FROM orders -- ${"x".repeat(200)}`);
    const small = doc("small", "SELECT 1 FROM orders");
    const result = findUsagesNow(tableRequest, [big, small], limits({ maxBytes: 100 }));
    expect(result.usages.map((u) => u.documentId)).toEqual(["small"]);
    expect([result.truncated, result.skippedDocuments, result.searchedDocuments]).toEqual([true, 1, 1]);
    const capped = findUsagesNow(tableRequest, [small, doc("s2", "SELECT 1 FROM orders")], limits({ maxDocuments: 1 }));
    expect([capped.usages.length, capped.truncated]).toEqual([1, true]);
    const counted = findUsagesNow(tableRequest, [doc("s3", "SELECT a, b, c FROM orders")], limits({ maxIdentifiers: 3 }));
    expect([counted.usages.length, counted.truncated]).toEqual([0, true]);
  });

  it("reports a document whose statement is too long to parse and still searches its other statements", () => {
    const dump = `INSERT INTO orders (id) VALUES ${"(1), ".repeat(PARSED_STATEMENT_LIMIT / 5)}(1);`;
    const result = findUsagesNow(tableRequest, [
      doc("a", `SELECT * FROM orders;\n${dump}\nSELECT 1 FROM orders;\n${dump}`, { path: "/p/dump.sql", kind: "file" }),
      doc("b", `${dump}\nSELECT * FROM orders`),
      doc("c", "SELECT * FROM orders"),
    ]);
    expect(result.usages.map((u) => [u.documentId, u.line])).toEqual([["a", 1], ["a", 3], ["b", 2], ["c", 1]]);
    expect(result.warnings).toEqual([
      "/p/dump.sql: the SQL parser did not finish this document.",
      "b: the SQL parser did not finish this document.",
    ]);
    expect([result.searchedDocuments, result.truncated]).toEqual([3, true]);
    expect(findUsagesNow(tableRequest, [doc("c", "SELECT * FROM orders")]).warnings).toEqual([]);
  });

  it("cuts long lines to an excerpt with ellipses", () => {
    const line = `SELECT ${"x, ".repeat(164)}1 FROM orders WHERE ${"y".repeat(500)}`;
    const [usage] = findUsagesNow(tableRequest, [doc("a", line)]).usages;
    expect(usage.column).toBe(line.indexOf("orders") + 1);
    expect(usage.lineText.startsWith("…")).toBe(true);
    expect(usage.lineText.endsWith("…")).toBe(true);
    expect(usage.lineText.length).toBe(242);
  });

  it("runs gradually, reports progress and can be canceled", async () => {
    const many = Array.from({ length: 12 }, (_, i) => doc(`d${i}`, "SELECT * FROM orders o JOIN customers c ON o.customer_id = c.id;\n".repeat(10)));
    const progress: number[] = [];
    const result = await findUsagesGradually(tableRequest, many, { onProgress: (p) => progress.push(p.usages.length) });
    expect(result.usages).toHaveLength(120);
    expect(result).toEqual(findUsagesNow(tableRequest, many));
    const controller = new AbortController();
    const running = findUsagesGradually(tableRequest, many, { signal: controller.signal });
    controller.abort();
    await expect(running).rejects.toMatchObject({ name: "AbortError", message: "SQL usage search canceled." });
  });

  it("builds the document list from open tabs and project files", () => {
    const open = [
      doc("tab1", "SELECT 1 FROM orders", { path: "/p/Q.sql", sourceId: null, metadata: null, kind: "file" }),
      doc("tab2", "SELECT 2", { path: "/p/q.sql", sourceId: null, kind: "file" }),
      doc("tab3", "SELECT 3", { sourceId: null, metadata: null }),
    ];
    const files = [{ path: "/p/q.sql", name: "q.sql", sql: "old" }, { path: "/p/r.sql", name: "r.sql", sql: "SELECT 4" }];
    const list = usageDocuments(open, files, { "/p/Q.sql": "/p/q.sql" }, "src", testSchema);
    expect(list.map((d) => [d.id, d.path, d.sourceId, d.metadata === testSchema])).toEqual([
      ["tab1", "/p/q.sql", "src", true],
      ["tab3", undefined, null, false],
      ["file:/p/r.sql", "/p/r.sql", "src", true],
    ]);
  });

  it("relocates a usage in a changed text", () => {
    const before = doc("a", "SELECT 1;\nSELECT * FROM orders;");
    const [usage] = findUsagesNow(tableRequest, [before]).usages;
    expect(relocateUsage(tableRequest, before, usage, before.sql)).toEqual(usage);
    const moved = relocateUsage(tableRequest, before, usage, "-- new\nSELECT 1;\nSELECT * FROM orders;");
    expect([moved?.line, moved?.from]).toEqual([3, 31]);
    expect(relocateUsage(tableRequest, before, usage, "SELECT 1 FROM orders")).toBeUndefined();
  });

  it.each([
    ["report.sql", "report"],
    ["REPORT.SQL", "REPORT"],
    ["a\tb.sql", "a b"],
    [".sql", "SQL file"],
    ["x".repeat(130), "x".repeat(120)],
    ["😀".repeat(130), "😀".repeat(120)],
  ])("names the tab of %j %j", (file, want) => {
    expect(sqlFileTabName(file)).toBe(want);
  });
});
