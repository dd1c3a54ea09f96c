// @vitest-environment jsdom
import { act, useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { SqlEditorHandle } from "../editor/SqlEditor";
import { executionOptions } from "../sql/statements";
import { parsedSqlState } from "../sql/testdata/parsed";
import { withTestRoot } from "../testing/reactRoot";
import { QueryActionHost } from "./QueryActionDialogs";
import { NOT_EXPLAINABLE } from "./explain";
import { ANALYZE_CHANGED, ANALYZE_NEEDS_SOURCE, explainModule } from "./queryActions";
import { useQueryActions, type QueryActionDialog, type QueryActions, type QueryActionSlot, type QueryActionsInput } from "./useQueryActions";

const page = withTestRoot();

// In the window the parser's chunk has come with the editor before anything is explained.
beforeAll(() => explainModule.load());

function editorAt(sql: string, caret = sql.length): SqlEditorHandle {
  const state = parsedSqlState(sql, caret);
  return { dismissCompletion: () => undefined, executionOptions: () => executionOptions(state), previewExecution: vi.fn() } as unknown as SqlEditorHandle;
}

function mount(overrides: Partial<QueryActionsInput> & { editor: () => SqlEditorHandle | null }) {
  let latest: QueryActions | null = null;
  const input: Omit<QueryActionsInput, "dialog"> = {
    activeTab: () => ({ id: "tab-1", dataSourceId: "src", schemaName: null }),
    behaviour: () => "statement",
    canRun: () => true,
    generation: () => 1,
    source: () => ({ name: "Local", identity: "key-1" }),
    tabExists: () => true,
    setStatusError: vi.fn(),
    runExecution: vi.fn(),
    openPlanTab: vi.fn(() => "plan-tab"),
    ...overrides,
  };
  function Probe() {
    // The window's modal slot, as the workbench passes it.
    const [value, setValue] = useState<QueryActionDialog | null>(null);
    const dialog: QueryActionSlot = {
      value,
      open: setValue,
      close: (kind) => setValue((current) => (current?.kind === kind ? null : current)),
    };
    latest = useQueryActions({ ...input, dialog });
    return <QueryActionHost actions={latest} />;
  }
  page.render(<Probe />);
  return { input, actions: () => latest as unknown as QueryActions };
}

function setField(element: HTMLInputElement | HTMLSelectElement, value: string) {
  const proto = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

describe("query actions", () => {
  it("asks once for a parameter used twice, remembers its value and runs the substituted SQL", () => {
    const sql = "SELECT * FROM t WHERE a = :id OR b = :id";
    const { input, actions } = mount({ editor: () => editorAt(sql) });
    act(() => actions().run());
    const fields = page.container.querySelectorAll<HTMLInputElement>(".parameter-row input");
    expect(fields).toHaveLength(1);
    setField(fields[0], "it's");
    act(() => page.container.querySelector<HTMLButtonElement>("button[type=submit]")?.click());
    expect(input.runExecution).toHaveBeenCalledWith({
      tabId: "tab-1",
      sourceId: "src",
      schemaName: null,
      execution: { sql: "SELECT * FROM t WHERE a = 'it''s' OR b = 'it''s'", offset: 0 },
    });
    expect(actions().parameterMemory.get("tab-1", "id")).toEqual({ mode: "value", text: "it's" });
    act(() => actions().run());
    expect(page.container.querySelector<HTMLInputElement>(".parameter-row input")?.value).toBe("it's");
  });

  it("disables Run while an SQL value is blank, and runs as written on request", () => {
    const { input, actions } = mount({ editor: () => editorAt("SELECT :x") });
    act(() => actions().run());
    setField(page.container.querySelector("select") as HTMLSelectElement, "sql");
    expect(page.container.querySelector<HTMLButtonElement>("button[type=submit]")?.disabled).toBe(true);
    act(() => [...page.container.querySelectorAll("button")].find((b) => b.textContent === "Run as written")?.click());
    expect(input.runExecution).toHaveBeenCalledWith(expect.objectContaining({ execution: { sql: "SELECT :x", offset: 0 } }));
  });

  it("explains in a plan tab, and refuses what cannot be explained", () => {
    const first = mount({ editor: () => editorAt("SELECT 1") });
    act(() => first.actions().explain());
    expect(first.input.openPlanTab).toHaveBeenCalledWith("EXPLAIN (FORMAT JSON) SELECT 1", "src", null, false);
    expect(first.input.runExecution).toHaveBeenCalledWith({
      tabId: "plan-tab",
      sourceId: "src",
      schemaName: null,
      execution: { sql: "EXPLAIN (FORMAT JSON) SELECT 1", offset: 0 },
    });
    const second = mount({ editor: () => editorAt("CREATE TABLE t (a int)") });
    act(() => second.actions().explain());
    expect(second.input.setStatusError).toHaveBeenCalledWith(NOT_EXPLAINABLE);
  });

  it("confirms Analyze, and refuses when the data source changed meanwhile or is missing", () => {
    let identity = "key-1";
    const { input, actions } = mount({ editor: () => editorAt("SELECT 1"), source: () => ({ name: "Local", identity }) });
    act(() => actions().explain(true));
    expect(page.container.querySelector("[aria-label='Analyze query']")?.textContent).toContain("Execute this statement on Local");
    identity = "key-2";
    act(() => [...page.container.querySelectorAll("button")].find((b) => b.textContent === "Execute and analyze")?.click());
    expect(input.setStatusError).toHaveBeenCalledWith(ANALYZE_CHANGED);
    expect(input.openPlanTab).not.toHaveBeenCalled();
    identity = "key-1";
    act(() => actions().explain(true));
    act(() => [...page.container.querySelectorAll("button")].find((b) => b.textContent === "Execute and analyze")?.click());
    expect(input.openPlanTab).toHaveBeenCalledWith("EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) SELECT 1", "src", null, true);

    const none = mount({ editor: () => editorAt("SELECT 1"), activeTab: () => ({ id: "t", dataSourceId: null }) });
    act(() => none.actions().explain(true));
    expect(none.input.setStatusError).toHaveBeenCalledWith(ANALYZE_NEEDS_SOURCE);
  });

  it("opens the chooser with preference ask and runs the chosen entry", () => {
    const sql = "SELECT 1;\nSELECT * FROM (SELECT 2) s;";
    const { input, actions } = mount({ editor: () => editorAt(sql, sql.indexOf("2")), behaviour: () => "ask" });
    act(() => actions().run());
    const options = [...page.container.querySelectorAll("[role=option]")].map((o) => o.querySelector(".chooser-label")?.textContent);
    expect(options).toEqual(["Subquery", "Enclosing statement", "All statements"]);
    act(() => (page.container.querySelectorAll("[role=option]")[0] as HTMLElement).click());
    expect(input.runExecution).toHaveBeenCalledWith(expect.objectContaining({ execution: { sql: "SELECT 2", offset: sql.indexOf("SELECT 2") } }));
    expect(page.container.querySelector("[aria-label=Statements]")).toBeNull();
  });
});
