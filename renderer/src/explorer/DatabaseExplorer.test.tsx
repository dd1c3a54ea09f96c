// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { memoryStorage } from "../preferences/memoryStorage";
import type { SchemaInfo } from "../sql/catalog";
import { withTestRoot } from "../testing/reactRoot";
import { DatabaseExplorer, type DatabaseExplorerProps, type ExplorerActions } from "./DatabaseExplorer";
import { tablePreview } from "./tablePreview";
import { tableRowKey } from "./rows";

const page = withTestRoot();

const catalog: SchemaInfo = {
  schemas: ["public"],
  searchPath: ["public"],
  tables: [
    { schema: "public", name: "customers", kind: "table", columns: [{ name: "id", dataType: "bigint", primaryKey: true }] },
    { schema: "public", name: "orders", kind: "table", columns: [{ name: "id", dataType: "bigint", primaryKey: true }, { name: "total", dataType: "numeric" }] },
  ],
  routines: [{ schema: "public", name: "order_total", kind: "function", arguments: "o bigint", returnType: "numeric" }],
  types: [],
};

function actions(): ExplorerActions {
  return {
    refreshSource: vi.fn(), disconnectSource: vi.fn(), duplicateSource: vi.fn(), renameSource: vi.fn(), refreshObject: vi.fn(),
    manage: vi.fn(), databaseTool: vi.fn(), openTable: vi.fn(), insert: vi.fn(), query: vi.fn(), copy: vi.fn(), action: vi.fn(), hide: vi.fn(),
  };
}

function props(storage = memoryStorage(), change: Partial<DatabaseExplorerProps> = {}): DatabaseExplorerProps {
  return {
    projectId: "p",
    projectName: "Shop",
    dataSources: [{ id: "s", config: { name: "Main", host: "h", port: 5432, database: "shop", user: "u" } }],
    connection: { name: "Main", database: "shop" },
    connectedProfileId: "s",
    consoleCatalog: null,
    catalogs: { s: catalog },
    catalogLoading: {},
    loadingSources: [],
    reveal: null,
    storage,
    loadCatalogDetails: vi.fn(),
    loadSource: vi.fn(),
    navigatorMenu: <span>Database Explorer</span>,
    displayedSourceId: "s",
    errors: {},
    busy: false,
    refreshing: false,
    restoreBlocked: false,
    canHide: true,
    actions: actions(),
    ...change,
  };
}

const labels = () => [...page.container.querySelectorAll<HTMLElement>('[role="treeitem"]')].map((row) => row.querySelector(".explorer-label")?.textContent);
const selected = () => page.container.querySelector<HTMLElement>('[role="treeitem"][aria-selected="true"]');
const key = (target: Element, init: KeyboardEventInit) => act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init })));

describe("Database Explorer", () => {
  it("opens the connected source and its search path on first sight", () => {
    page.render(<DatabaseExplorer {...props()} />);
    expect(labels()).toEqual(["Main", "shop", "public", "tables", "customers", "orders", "routines"]);
    expect(page.$('[role="tree"]').getAttribute("aria-label")).toBe("Shop database objects");
    expect(page.container.querySelector(".explorer-source.active-source")).not.toBeNull();
  });

  it("speed search from the tree selects the match, Escape shows it in the whole tree", () => {
    page.render(<DatabaseExplorer {...props()} />);
    const first = page.$<HTMLElement>('[role="treeitem"]');
    act(() => first.focus());
    key(first, { key: "o" });
    const field = page.$<HTMLInputElement>('input[aria-label="Filter database objects"]');
    expect(document.activeElement).toBe(field);
    // The next letters land in the focused field.
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "ord");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(field.value).toBe("ord");
    expect(labels()).toContain("orders");
    expect(labels()).not.toContain("customers");
    const orders = [...page.container.querySelectorAll<HTMLElement>('[role="treeitem"]')].find((row) => row.textContent?.includes("orders"))!;
    act(() => orders.focus());
    key(orders, { key: "Escape" });
    expect(page.container.querySelector('input[aria-label="Filter database objects"]')).toBeNull();
    expect(selected()?.textContent).toContain("orders");
    expect(labels()).toContain("customers");
  });

  it("a search field emptied by the user shows the whole tree and filters afresh on the next word", () => {
    page.render(<DatabaseExplorer {...props()} />);
    const first = page.$<HTMLElement>('[role="treeitem"]');
    act(() => first.focus());
    key(first, { key: "c" });
    const field = page.$<HTMLInputElement>('input[aria-label="Filter database objects"]');
    const typed = (value: string, inputType: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
        field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType }));
      });
    typed("cust", "insertText");
    expect(labels()).toContain("customers");
    expect(labels()).not.toContain("orders");
    typed("", "deleteContentBackward");
    expect(field.value).toBe("");
    expect(labels()).toEqual(expect.arrayContaining(["customers", "orders", "routines"]));
    typed("o", "insertText");
    expect(field.value).toBe("o");
    typed("ord", "insertText");
    expect(labels()).toContain("orders");
    expect(labels()).not.toContain("customers");
  });

  it("moves, expands and activates with the keyboard", () => {
    const p = props();
    page.render(<DatabaseExplorer {...p} />);
    const orders = [...page.container.querySelectorAll<HTMLElement>('[role="treeitem"]')].find((row) => row.getAttribute("data-key") === tableRowKey("s", "public", "orders"))!;
    act(() => orders.focus());
    key(orders, { key: "ArrowRight" });
    expect(labels()).toContain("total");
    key(orders, { key: "F4" });
    expect(p.actions.openTable).toHaveBeenCalledWith("s", "public", "orders");
    key(orders, { key: "c", ctrlKey: true });
    expect(p.actions.copy).toHaveBeenCalledWith('"public"."orders"');
    key(orders, { key: "ArrowLeft" });
    expect(labels()).not.toContain("total");
  });

  const ordersRow = () =>
    [...page.container.querySelectorAll<HTMLElement>('[role="treeitem"]')].find((row) => row.getAttribute("data-key") === tableRowKey("s", "public", "orders"))!;
  const openEntries: Array<[string, (row: HTMLElement) => void]> = [
    ["double-click", (row) => act(() => void row.querySelector(".explorer-node")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })))],
    ["Enter", (row) => key(row, { key: "Enter" })],
    ["F4", (row) => key(row, { key: "F4" })],
    [
      "Edit Data",
      (row) => {
        act(() => void row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
        act(() => document.querySelector<HTMLButtonElement>('[role="menu"] [aria-label="Edit Data"]')!.click());
      },
    ],
    ["the row's button", (row) => act(() => row.querySelector<HTMLButtonElement>('[aria-label="Open data for public.orders"]')!.click())],
  ];

  it.each(openEntries)("opens a table's data through the one preview flow: %s", (_entry, open) => {
    const preview = vi.fn();
    const p = props();
    p.actions.openTable = tablePreview(preview);
    page.render(<DatabaseExplorer {...p} />);
    const row = ordersRow();
    act(() => row.focus());
    open(row);
    expect(preview.mock.calls).toEqual([[{ schema: "public", name: "orders" }, "s"]]);
    expect(p.actions.query).not.toHaveBeenCalled();
  });

  it.each(openEntries)("opens no table while the window is busy: %s", (_entry, open) => {
    const p = props(memoryStorage(), { busy: true });
    page.render(<DatabaseExplorer {...p} />);
    const row = ordersRow();
    act(() => row.focus());
    open(row);
    expect(p.actions.openTable).not.toHaveBeenCalled();
  });

  it("previews a table of the connected session on the session's own data source", () => {
    const preview = vi.fn();
    tablePreview(preview)("session", "public", "orders");
    expect(preview).toHaveBeenCalledWith({ schema: "public", name: "orders" }, null);
  });

  it("keeps the tree and view options per project", () => {
    const storage = memoryStorage();
    page.render(<DatabaseExplorer {...props(storage)} />);
    const schema = [...page.container.querySelectorAll<HTMLElement>('[role="treeitem"]')].find((row) => row.textContent?.includes("public"))!;
    act(() => schema.querySelector<HTMLButtonElement>(".explorer-chevron")!.click());
    page.render(<></>);
    page.render(<DatabaseExplorer {...props(storage)} />);
    expect(labels()).toEqual(["Main", "shop", "public"]);
    page.render(<DatabaseExplorer {...props(storage, { projectId: "other" })} key="other" />);
    expect(labels()).toContain("customers");
  });

  it("opens the menu of a table and writes its SELECT into a console", () => {
    const p = props();
    page.render(<DatabaseExplorer {...p} />);
    const orders = [...page.container.querySelectorAll<HTMLElement>('[role="treeitem"]')].find((row) => row.textContent?.includes("orders"))!;
    act(() => void orders.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    const menu = page.$<HTMLElement>('[role="menu"][aria-label="Database object actions"]');
    expect(menu).not.toBeNull();
    act(() => menu.querySelector<HTMLButtonElement>('[aria-label="SQL Scripts"]')!.click());
    act(() => document.querySelector<HTMLButtonElement>('[aria-label="SELECT Statement"]')!.click());
    expect(p.actions.query).toHaveBeenCalledWith('SELECT *\nFROM "public"."orders"\nLIMIT 100;\n', "s");
  });

  it("shows the start screen without data sources", () => {
    const p = props(memoryStorage(), { dataSources: [], connection: null, connectedProfileId: null, catalogs: {} });
    page.render(<DatabaseExplorer {...p} />);
    expect(page.container.textContent).toContain("Connect your database");
    act(() => page.$<HTMLButtonElement>('[aria-label="Connect database"]').click());
    expect(p.actions.action).toHaveBeenCalledWith("file.newConnection");
  });
});
