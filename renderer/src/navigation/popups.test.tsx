// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { SchemaInfo } from "../sql/catalog";
import { symbolFromTarget } from "../sql/symbolRecords";
import type { UsageSearchResult } from "../sql/usages";
import { withTestRoot } from "../testing/reactRoot";
import { FindUsagesPopup, type FindUsagesPopupProps } from "./FindUsagesPopup";
import { SymbolPopup } from "./SymbolPopup";

const page = withTestRoot();
// jsdom lays nothing out, so it has no scrolling into view.
Element.prototype.scrollIntoView ??= () => undefined;

const catalog: SchemaInfo = {
  schemas: ["app"],
  tables: [
    { schema: "app", name: "orders", kind: "table", columns: [{ name: "id", dataType: "bigint", primaryKey: true, nullable: false }, { name: "customer_id", dataType: "bigint", nullable: true }] },
    { schema: "app", name: "customers", kind: "table", columns: [{ name: "id", dataType: "bigint", primaryKey: true }] },
  ],
  foreignKeys: [{ schema: "app", table: "orders", columns: ["customer_id"], referencedSchema: "app", referencedTable: "customers", referencedColumns: ["id"] }],
};

const key = (target: Element, value: string) => act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: value, bubbles: true })));

describe("symbol popup", () => {
  it("documents a column with its keys", () => {
    const column = symbolFromTarget({ kind: "column", schema: "app", table: "orders", name: "customer_id" }, catalog);
    page.render(<SymbolPopup symbols={[column]} mode="documentation" catalog={catalog} onChoose={vi.fn()} onClose={vi.fn()} />);
    const text = page.$(".sql-symbol-documentation").textContent ?? "";
    expect(page.$('[role="dialog"]').getAttribute("aria-label")).toBe("Quick Documentation");
    expect(text).toContain("NullableYes");
    expect(text).toContain("Primary keyNo");
    expect(text).toContain("app.orders (customer_id) → app.customers (id)");
  });

  it("chooses among three declarations with the keyboard", () => {
    const onChoose = vi.fn();
    const symbols = ["orders", "customers"].map((name) => symbolFromTarget({ kind: "table", schema: "app", name }, catalog));
    symbols.push(symbolFromTarget({ kind: "column", schema: "app", table: "orders", name: "id" }, catalog));
    page.render(<SymbolPopup symbols={symbols} mode="declaration" catalog={catalog} onChoose={onChoose} onClose={vi.fn()} />);
    expect(page.$('[role="dialog"]').getAttribute("aria-label")).toBe("Choose Declaration");
    const list = page.$('[role="listbox"][aria-label="SQL symbols"]');
    key(list, "ArrowDown");
    key(list, "Enter");
    expect(onChoose).toHaveBeenCalledWith(symbols[1]);
  });
});

describe("Find Usages popup", () => {
  const result: UsageSearchResult = {
    usages: [
      { documentId: "t1", documentName: "Query 1.sql", sourceId: "s", kind: "console", from: 7, to: 9, line: 1, column: 8, lineText: "SELECT id FROM orders", detail: "app.orders.id", ambiguous: false },
    ],
    searchedDocuments: 1,
    skippedDocuments: 0,
    truncated: false,
    warnings: [],
  };
  const base = (change: Partial<FindUsagesPopupProps> = {}): FindUsagesPopupProps => ({
    targetLabel: "app.orders.id",
    sourceLabel: "Main · schema app",
    projectWide: true,
    scan: { loading: false, progress: null, error: "", warnings: [], folders: [], truncated: false },
    result,
    navigating: false,
    catalog: null,
    catalogLoading: false,
    catalogError: "",
    onUsage: vi.fn(),
    onCatalogEntry: vi.fn(),
    onRefresh: vi.fn(),
    onAddFolder: vi.fn(),
    onClose: vi.fn(),
    ...change,
  });

  it("suggests a SQL folder and opens a usage", () => {
    const props = base();
    page.render(<FindUsagesPopup {...props} />);
    expect(page.$(".find-usages-summary").textContent).toContain("app.orders.id 1 usage in 1 document");
    expect(page.container.textContent).toContain("Add a SQL folder in Files to search unopened project files.");
    act(() => page.$<HTMLElement>('[aria-label="SQL usages"] [role="option"]').click());
    expect(props.onUsage).toHaveBeenCalledWith(result.usages[0]);
  });

  it("keeps a local search to its document and lists catalog dependants", () => {
    const entry = { target: { kind: "table" as const, schema: "app", name: "v" }, label: "app.v", kind: "table", description: "View query dependency" };
    const props = base({ projectWide: false, catalog: { entries: [entry], warnings: ["Catalog dependencies were limited to 1000 objects."] } });
    page.render(<FindUsagesPopup {...props} />);
    expect(page.container.textContent).not.toContain("Add SQL Folder");
    expect(page.container.textContent).toContain("Catalog dependencies were limited to 1000 objects.");
    const catalogList = page.$('[role="listbox"][aria-label="Catalog usages"]');
    key(catalogList, "ArrowDown");
    key(catalogList, "Enter");
    expect(props.onCatalogEntry).toHaveBeenCalledWith(entry);
  });
});
