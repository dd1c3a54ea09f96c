import { describe, expect, it } from "vitest";
import { characterCount, cutCharacters, cutUnits, hasLoneSurrogate } from "../text/wholeCharacters";
import {
  monogram,
  nextTabNumber,
  outgoingWorkspace,
  PROJECT_NAME_EMPTY,
  PROJECT_NAME_INVALID,
  PROJECT_NAME_TAKEN,
  projectCounts,
  projectNameError,
  projectNameInput,
  restoredSelection,
} from "./projectRecords";
import type { WorkspaceState } from "./workspaceRecords";

const projects = [
  { id: "a", name: "Sales" },
  { id: "b", name: "Audit" },
];

describe("project names", () => {
  it.each([
    ["blank", "   ", null, PROJECT_NAME_EMPTY],
    ["121 characters", "x".repeat(121), null, PROJECT_NAME_INVALID],
    ["120 characters with surrounding spaces", ` ${"x".repeat(120)} `, null, null],
    ["120 astral characters", "😀".repeat(120), null, null],
    ["a control character", "Sa\tles", null, PROJECT_NAME_INVALID],
    ["DEL", "Sales\u007f", null, PROJECT_NAME_INVALID],
    ["another project's name in another case", "sales", null, PROJECT_NAME_TAKEN],
    ["its own name in another case (rename)", "SALES", "a", null],
    ["another project's name when renaming", "audit", "a", PROJECT_NAME_TAKEN],
  ])("%s", (_name, name, current, expected) => {
    expect(projectNameError(name, projects, current)).toBe(expected);
  });

  it("keeps at most 120 whole characters of typed text", () => {
    expect(characterCount(projectNameInput("😀".repeat(130)))).toBe(120);
    expect(hasLoneSurrogate(projectNameInput("a😀".repeat(80)))).toBe(false);
  });

  it("shows a two-character monogram and the counts line", () => {
    expect(monogram("sales")).toBe("SA");
    expect(monogram("😀x")).toBe("😀X");
    expect(projectCounts({ profiles: [], tabs: [{ id: "t", name: "", sql: "", savedSql: "" }] })).toBe("0 data sources · 1 SQL file");
  });
});

describe("whole characters", () => {
  it.each([
    ["plain text", "abcdef", 3, "abc"],
    ["a cut inside a pair", "ab😀c", 3, "ab"],
    ["a cut after a pair", "ab😀c", 4, "ab😀"],
    ["short text", "ab", 5, "ab"],
  ])("cuts %s on whole characters", (_name, text, units, expected) => {
    expect(cutUnits(text, units)).toBe(expected);
  });

  it("finds lone surrogates", () => {
    expect(hasLoneSurrogate("ok😀")).toBe(false);
    expect(hasLoneSurrogate("\ud83d")).toBe(true);
    expect(hasLoneSurrogate("a\ude00b")).toBe(true);
    expect(cutCharacters("a😀b", 2)).toBe("a😀");
  });
});

describe("tab numbers and restored selection", () => {
  it.each([
    [["Query 1", "Query 7"], 8],
    [["Orders"], 2],
    [["Query 1"], 2],
    [["Query 3 copy", "query 9", "Query 04"], 5],
  ])("%j continues with %i", (names, expected) => {
    expect(nextTabNumber(names.map((name) => ({ name })))).toBe(expected);
  });

  it("shows the output log for null and finds the selected recipe otherwise", () => {
    const recipes = [{ id: "r1", caption: "", sql: "" }, { id: "r2", caption: "", sql: "" }];
    expect(restoredSelection({ selectedPinnedResultId: null, pinnedResultRecipes: recipes })).toEqual({ output: true, index: 0 });
    expect(restoredSelection({ selectedPinnedResultId: "r2", pinnedResultRecipes: recipes })).toEqual({ output: false, index: 1 });
    expect(restoredSelection({ selectedPinnedResultId: "gone", pinnedResultRecipes: recipes })).toEqual({ output: false, index: 0 });
  });
});

describe("outgoing workspace", () => {
  it("overlays only the active project and keeps its stored id and name", () => {
    const workspace: WorkspaceState = {
      version: 1,
      activeProjectId: "a",
      projects: [
        { id: "a", name: "Sales", profiles: [], tabs: [], activeTabId: "", history: [] },
        { id: "b", name: "Audit", profiles: [], tabs: [], activeTabId: "", history: [] },
      ],
    };
    const snapshot = { profiles: [], tabs: [{ id: "t", name: "Query 1", sql: "x", savedSql: "" }], activeTabId: "t", history: [], sidebarWidth: 310, schemaCache: {} };
    const out = outgoingWorkspace(workspace, snapshot);
    expect(out.projects[0]).toMatchObject({ id: "a", name: "Sales", activeTabId: "t", sidebarWidth: 310 });
    expect(out.projects[1]).toBe(workspace.projects[1]);
    expect(outgoingWorkspace(workspace, null).projects[0].tabs).toEqual([]);
  });
});
