// Every way the window adds a tab stops at the project's tab limit, and one that brings text stops at the tab's size
// limit, with the store's sentence and nothing else changed.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CommandResult } from "../bridge/callCommand";
import { createEditorTabs, type TabsWindow } from "../editor/editorTabs";
import { NavigationController, type NavigationCommands, type NavigationHost } from "../navigation/navigationController";
import type { NavigationTab } from "../navigation/origin";
import type { SchemaInfo } from "../sql/catalog";
import { sqlEditorState } from "../sql/syntax";
import { symbolsAtSelection } from "../sql/symbols";
import type { ObjectDefinition } from "../sql/symbolRecords";
import { installFakeShell, settle, type FakeShell } from "../testing/fakeShell";
import { MAX_PROJECT_TABS, TAB_LIMIT_REACHED, TAB_SQL_TOO_LARGE } from "../records/storeLimits";
import type { WorkspaceTab } from "../records/tabState";

type Tab = WorkspaceTab & NavigationTab;

const QUERY = "SELECT id FROM orders";
const catalog: SchemaInfo = {
  schemas: ["public"],
  searchPath: ["public"],
  tables: [{ schema: "public", name: "orders", kind: "table", columns: [{ name: "id", dataType: "bigint" }] }],
};
const definition: ObjectDefinition = {
  title: '"public"."orders"',
  sql: 'CREATE TABLE "public"."orders" ("id" bigint);\n',
  origin: "catalog",
  range: { from: 13, to: 30 },
  target: { kind: "table", schema: "public", name: "orders" },
  declarations: [],
  warnings: [],
};
const threeMiB = "x".repeat(3 * 1024 * 1024);

/** A window of `count` console tabs, the first one active; members a case does not use answer nothing. */
class Window {
  tabs: Tab[];
  closed: Tab[] = [{ id: "closed", name: "Closed", sql: "SELECT 2;", savedSql: "SELECT 2;" }];
  active = "t0";
  status = "";
  constructor(count: number) {
    this.tabs = Array.from({ length: count }, (_, index) => ({
      id: `t${index}`, name: `Query ${index + 1}`, sql: QUERY, savedSql: QUERY, dataSourceId: "s", schemaName: "public",
    }));
  }

  private stub<T extends object>(members: Partial<T>): T {
    return new Proxy(members, { get: (target, key) => (key in target ? target[key as keyof T] : () => undefined) }) as T;
  }

  editorTabs() {
    return createEditorTabs(() =>
      this.stub<TabsWindow>({
        generation: () => 1,
        tabs: () => this.tabs,
        publishTabs: (change) => void (this.tabs = change(this.tabs) as Tab[]),
        activeTabId: () => this.active,
        setActiveId: (id) => void (this.active = id ?? ""),
        closedTabs: () => this.closed,
        publishClosedTabs: (tabs) => void (this.closed = tabs as Tab[]),
        fileBusy: { current: false },
        keyboardTab: { current: null },
        foregroundExport: () => false,
        selection: () => null,
        setStatusError: (text) => void (this.status = text),
      }),
    );
  }

  navigation(file: string) {
    const replies: Record<string, CommandResult> = {
      objectDefinition: { ok: true, value: definition },
      readProjectSqlFile: { ok: true, value: { projectId: "p", path: "/sql/report.sql", name: "report.sql", sql: file } },
    };
    const reply = (name: string) => () => Promise.resolve(replies[name]) as Promise<CommandResult<never>>;
    return new NavigationController(
      this.stub<NavigationHost<Tab>>({
        commands: this.stub<NavigationCommands>({ objectDefinition: reply("objectDefinition"), readProjectSqlFile: reply("readProjectSqlFile") }),
        world: () => ({ closing: false, generation: 1, activeTabId: this.active, tabs: this.tabs, sourceTarget: (id) => (id ? `target-${id}` : "") }),
        projectId: () => "p",
        interaction: () => 0,
        tabs: () => this.tabs,
        activate: (id) => void (this.active = id),
        publishTabs: (change) => void (this.tabs = change(this.tabs)),
        newTabId: () => "definition",
        fileTab: (entry) => ({ id: "file", name: entry.name, sql: entry.sql, savedSql: entry.sql, path: entry.path }),
        asTab: (tab) => tab as Tab,
        editorSelection: () => ({ from: 16, to: 16 }),
        source: (id) => (id === "s" ? { id: "s", config: { name: "Main" } } : null),
        catalogFor: () => catalog,
        isBlocking: () => false,
        ensureCredentials: () => Promise.resolve(true),
        sourceConfig: () => ({ host: "h" }),
        setStatusError: (text) => void (this.status = text),
      }),
    );
  }
}

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

type Way = [string, (win: Window) => Promise<string | undefined>];

// Each way answers where it showed its refusal: the status line, or its own pane.
const ways: Way[] = [
  ["reopening a closed tab", async (win) => (win.editorTabs().reopenTab(), win.status)],
  ["opening a SQL file", async (win) => (await win.editorTabs().openSqlFile(), win.status)],
  ["opening a project SQL file", async (win) => {
    const navigation = win.navigation("SELECT 3;");
    await navigation.openProjectFile("/sql/report.sql");
    return navigation.getState().projectFilesError;
  }],
  ["going to a table's definition", async (win) => {
    const navigation = win.navigation("");
    navigation.showSqlSymbol("declaration", false, symbolsAtSelection(sqlEditorState(QUERY, 16), catalog));
    await settle();
    return win.status;
  }],
];

describe("the window adds no tab past the project's limit", () => {
  it.each(ways)("%s", async (_name, add) => {
    shell.handle("open_sql_file", () => ({ path: "/tmp/report.sql", sql: "SELECT 4;" }));
    const full = new Window(MAX_PROJECT_TABS);
    expect(await add(full)).toBe(TAB_LIMIT_REACHED);
    expect(full.tabs).toHaveLength(MAX_PROJECT_TABS);
    expect(full.active).toBe("t0");

    const room = new Window(MAX_PROJECT_TABS - 1);
    expect(await add(room)).toBeFalsy();
    expect(room.tabs).toHaveLength(MAX_PROJECT_TABS);
    expect(room.active).toBe(room.tabs.at(-1)!.id);
  });

  it("refuses an opened file past the size of a tab, and asks for no file while the window is full", async () => {
    shell.handle("open_sql_file", () => ({ path: "/tmp/huge.sql", sql: threeMiB }));
    const win = new Window(3);
    await win.editorTabs().openSqlFile();
    expect(win.status).toBe(TAB_SQL_TOO_LARGE);
    expect(win.tabs).toHaveLength(3);

    const navigation = win.navigation(threeMiB);
    await navigation.openProjectFile("/sql/report.sql");
    expect(navigation.getState().projectFilesError).toBe(TAB_SQL_TOO_LARGE);
    expect(win.tabs).toHaveLength(3);

    const calls = shell.callsOf("open_sql_file").length;
    await new Window(MAX_PROJECT_TABS).editorTabs().openSqlFile();
    expect(shell.callsOf("open_sql_file")).toHaveLength(calls);
  });
});
