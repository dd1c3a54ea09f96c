import { describe, expect, it } from "vitest";
import type { ObjectDefinition } from "../sql/symbolRecords";
import { definitionSelection, definitionTab, existingDefinitionTab } from "./definitionTabs";
import { EMPTY_HISTORY, MAX_HISTORY, originCurrent, originOf, rememberNavigation, stepHistory, type NavigationTab, type NavigationWorld } from "./origin";

const tab: NavigationTab = { id: "t1", name: "Query 1", sql: "SELECT 1", dataSourceId: "s", schemaName: "public" };
const world = (change: Partial<NavigationWorld> = {}): NavigationWorld => ({
  closing: false,
  generation: 3,
  activeTabId: "t1",
  tabs: [tab],
  sourceTarget: (id) => (id === "s" ? "target-s" : ""),
  ...change,
});

describe("navigation origins", () => {
  const origin = originOf(tab, world(), { from: 1, to: 2 });

  it("records where the jump started", () => {
    expect(origin).toEqual({ tabId: "t1", sql: "SELECT 1", sourceId: "s", schemaName: "public", sourceTarget: "target-s", generation: 3, from: 1, to: 2 });
  });

  it.each([
    ["stands while nothing changed", world(), true, true],
    ["is lost when the window closes", world({ closing: true }), true, false],
    ["is lost after a project change", world({ generation: 4 }), true, false],
    ["needs its tab active when asked", world({ activeTabId: "t2" }), true, false],
    ["does not need it for history", world({ activeTabId: "t2" }), false, true],
    ["is lost when the text changed", world({ tabs: [{ ...tab, sql: "SELECT 2" }] }), true, false],
    ["is lost when the schema changed", world({ tabs: [{ ...tab, schemaName: "x" }] }), true, false],
    ["is lost when the source's settings changed", world({ sourceTarget: () => "other" }), true, false],
    ["is lost when the tab closed", world({ tabs: [] }), true, false],
    ["is lost in a definition tab of another server", world({ tabs: [{ ...tab, definition: { sourceTarget: "elsewhere" } }] }), true, false],
  ])("%s", (_, now, requireActive, current) => {
    expect(originCurrent(origin, now, requireActive)).toBe(current);
  });

  it("keeps at most 100 steps and moves between back and forward", () => {
    let history = EMPTY_HISTORY;
    for (let i = 0; i < MAX_HISTORY + 5; i++) history = rememberNavigation(history, { ...origin, from: i });
    expect(history.back).toHaveLength(MAX_HISTORY);
    expect(history.back[0].from).toBe(5);
    const here = { ...origin, from: 999 };
    const back = stepHistory(history, "back", here)!;
    expect(back.target.from).toBe(MAX_HISTORY + 4);
    expect(back.history.forward).toEqual([here]);
    const forward = stepHistory(back.history, "forward", back.target)!;
    expect(forward.target).toEqual(here);
    expect(forward.history.back.at(-1)).toEqual(back.target);
    expect(stepHistory(EMPTY_HISTORY, "forward", here)).toBeNull();
    expect(rememberNavigation(back.history, origin).forward).toEqual([]);
  });
});

describe("definition tabs", () => {
  const owner = originOf(tab, world(), { from: 0, to: 0 });
  const reply: ObjectDefinition = {
    title: '"public"."orders"',
    sql: 'CREATE TABLE "public"."orders" ();\n',
    origin: "catalog",
    range: { from: 22, to: 30 },
    target: { kind: "table", schema: "public", name: "orders" },
    declarations: [],
    warnings: [],
  };

  it("reuses the tab of the same table, also for one of its columns", () => {
    const shown = definitionTab(reply, owner, null, () => "d1");
    expect(shown).toMatchObject({ id: "d1", name: "orders", savedSql: reply.sql, dataSourceId: "s", schemaName: "public" });
    expect(shown.definition.sourceTarget).toBe("target-s");
    const column = { ...reply, target: { kind: "column" as const, schema: "public", table: "orders", name: "id" } };
    expect(existingDefinitionTab([tab, shown], "target-s", column)?.id).toBe("d1");
    expect(existingDefinitionTab([tab, shown], "other-target", column)).toBeNull();
    expect(definitionTab(column, owner, shown, () => "d2").id).toBe("d1");
    expect(definitionTab({ ...column, sql: "changed" }, owner, shown, () => "d2").id).toBe("d2");
  });

  // The reply's title begins with the schema: tabs named by it would all read "public"… in a narrow tab.
  it.each([
    ["a table", { kind: "table" as const, schema: "public", name: "orders" }, "orders"],
    ["a column, by its table", { kind: "column" as const, schema: "public", table: "film", name: "title" }, "film"],
    ["a routine", { kind: "routine" as const, schema: "public", name: "film_in_stock", arguments: "integer, integer" }, "film_in_stock"],
    ["a type", { kind: "type" as const, schema: "public", name: "mpaa_rating" }, "mpaa_rating"],
  ])("names the tab of %s by the object", (_name, target, name) => {
    expect(definitionTab({ ...reply, target }, owner, null, () => "d1").name).toBe(name);
  });

  it("selects the object's name, else the start", () => {
    expect(definitionSelection(reply)).toEqual({ from: 22, to: 30 });
    expect(definitionSelection({ ...reply, range: undefined })).toEqual({ from: 0, to: 0 });
    expect(definitionSelection({ ...reply, range: { from: 5, to: 500 } })).toEqual({ from: 0, to: 0 });
  });
});
