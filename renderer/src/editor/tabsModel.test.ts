import { describe, expect, it } from "vitest";
import type { PinnedResultRecipe } from "../records/queryResult";
import {
  CLOSED_TAB_LIMIT,
  activeAfterClose,
  closedTabEntry,
  closingWalk,
  fileTabName,
  pushClosedTabs,
  resultsToClose,
  tabGroup,
  type ClosableTab,
} from "./tabsModel";

const tab = (id: string, extra: Partial<ClosableTab> = {}): ClosableTab => ({ id, name: id, sql: "x", savedSql: "x", ...extra });

describe("closing tabs", () => {
  const tabs = [tab("a"), tab("b", { sql: "changed" }), tab("c"), tab("d", { sql: "changed too" })];

  it("closes up to the first modified tab and asks about it with the rest queued", () => {
    expect(closingWalk(tabs, ["a", "b", "c"], null, () => false)).toEqual({ close: ["a"], prompt: "b", queue: ["b", "c"] });
    expect(closingWalk(tabs, ["b", "c", "d"], "b", () => false)).toEqual({ close: ["b", "c"], prompt: "d", queue: ["d"] });
    expect(closingWalk(tabs, ["a", "c"], null, (id) => id === "a")).toEqual({ close: ["c"], prompt: null, queue: [] });
  });

  it("names the tabs of each group", () => {
    const list = [tab("a", { pinned: true }), tab("b", { sql: "y" }), tab("c")];
    expect(tabGroup("unpinned", list, null)).toEqual(["b", "c"]);
    expect(tabGroup("unmodified", list, null)).toEqual(["a", "c"]);
    expect(tabGroup("other", list, "b")).toEqual(["a", "c"]);
    expect(tabGroup("left", list, "a")).toEqual([]);
    expect(tabGroup("right", list, "a")).toEqual(["b", "c"]);
  });

  it("selects the nearest earlier tab that stays, else the first one left", () => {
    const list = [tab("a"), tab("b"), tab("c"), tab("d")];
    expect(activeAfterClose(list, new Set(["c"]), "c")).toBe("b");
    expect(activeAfterClose(list, new Set(["a", "b"]), "a")).toBe("c");
    expect(activeAfterClose(list, new Set(["b"]), "d")).toBe("d");
    expect(activeAfterClose(list, new Set(["a", "b", "c", "d"]), "a")).toBeNull();
  });

  it("keeps 20 closed tabs, each without results but with its visible pinned recipes", () => {
    const recipe = (id: string) => ({ id, caption: id, sql: "SELECT 1" }) as PinnedResultRecipe;
    const closed = closedTabEntry(
      tab("a", {
        result: { statements: [], durationMs: 1, notices: [] },
        error: { message: "x" },
        pinnedResults: [0, 1],
        hiddenResults: [1],
        resultRecipeIds: { 0: "r0", 1: "r1" },
        pinnedResultRecipes: [recipe("r0"), recipe("r1")],
      }),
    );
    expect(closed.result).toBeNull();
    expect(closed.error).toBeNull();
    expect(closed.pinnedResultRecipes?.map((r) => r.id)).toEqual(["r0"]);
    let list: ClosableTab[] = [];
    for (let i = 0; i < 21; i++) list = pushClosedTabs(list, [tab(`t${i}`)]);
    expect(list).toHaveLength(CLOSED_TAB_LIMIT);
    expect(list[0].id).toBe("t1");
  });
});

describe("file names and result closes", () => {
  it.each([
    ["/home/u/Report.SQL", "Report"],
    ["/tmp/a\tb.sql", "a b"],
    ["/tmp/.sql", "SQL file"],
    [`/tmp/${"x".repeat(130)}.sql`, "x".repeat(120)],
  ])("%s is named %s", (path, name) => {
    expect(fileTabName(path)).toBe(name);
  });

  it("closes the results each action names", () => {
    expect(resultsToClose("result.closeOther", [0, 1, 2], [], 1)).toEqual([0, 2]);
    expect(resultsToClose("result.closeUnpinned", [0, 1, 2], [0], 1)).toEqual([1, 2]);
    expect(resultsToClose("result.closeAll", [0, 2], [], 0)).toEqual([0, 2]);
    expect(resultsToClose("result.close", [0, 2], [], 2)).toEqual([2]);
  });
});
