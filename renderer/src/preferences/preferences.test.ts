import { describe, expect, it } from "vitest";
import {
  DEFAULT_PREFERENCES,
  mergePreferences,
  normalizePreferences,
  readPreferences,
  writePreferences,
} from "./preferences";
import { claimGettingStarted, DEFAULT_QUERY_SQL, isFirstTimeUser, type FirstRunWorkspace } from "./firstRun";
import { memoryStorage } from "./memoryStorage";
import { storageGet, storageSet } from "./storage";

describe("normalizePreferences", () => {
  it.each([
    ["not an object", "dark"],
    ["an array", [1, 2]],
    ["null", null],
  ])("treats %s as empty", (_name: string, value: unknown) => {
    expect(normalizePreferences(value)).toEqual(DEFAULT_PREFERENCES);
  });

  it.each([
    ["editorFontSize", 9, 13],
    ["editorFontSize", 25, 13],
    ["editorFontSize", 12.5, 13],
    ["editorFontSize", "14", 13],
    ["editorFontSize", 24, 24],
    ["editorFontSize", 10, 10],
    ["defaultPageSize", 250, 500],
    ["defaultPageSize", 5000, 5000],
    ["theme", "blue", "dark"],
    ["theme", "light", "light"],
    ["density", "roomy", "compact"],
    ["density", "comfortable", "comfortable"],
    ["executionBehavior", "never", "ask"],
    ["executionBehavior", "script", "script"],
  ])("reads %s %j as %j", (member, value, expected) => {
    expect(normalizePreferences({ [member]: value })[member as keyof typeof DEFAULT_PREFERENCES]).toBe(expected);
  });
});

describe("readPreferences", () => {
  it("falls back member by member, taking the theme from sorvel-theme", () => {
    const storage = memoryStorage({
      "sorvel-preferences": JSON.stringify({ editorFontSize: 30, theme: "sepia", density: "comfortable" }),
      "sorvel-theme": "light",
    });
    expect(readPreferences(storage)).toEqual({ ...DEFAULT_PREFERENCES, theme: "light", density: "comfortable" });
  });

  it("keeps the stored theme when the record is not JSON", () => {
    const storage = memoryStorage({ "sorvel-preferences": "{oops", "sorvel-theme": "light" });
    expect(readPreferences(storage)).toEqual({ ...DEFAULT_PREFERENCES, theme: "light" });
  });

  it("starts dark and compact with empty storage, and with defaults when storage fails", () => {
    expect(readPreferences(memoryStorage())).toEqual(DEFAULT_PREFERENCES);
    expect(readPreferences(memoryStorage({ "sorvel-theme": "light" }, true))).toEqual(DEFAULT_PREFERENCES);
  });
});

describe("updating and writing", () => {
  it("keeps the current value for an invalid change", () => {
    const current = { ...DEFAULT_PREFERENCES, defaultPageSize: 1000 };
    expect(mergePreferences(current, { defaultPageSize: 250 }).defaultPageSize).toBe(1000);
    expect(mergePreferences(current, { editorFontSize: 16 }).editorFontSize).toBe(16);
  });

  it("writes the record and the theme beside it, and reports a refusing storage", () => {
    const storage = memoryStorage();
    expect(writePreferences(storage, { ...DEFAULT_PREFERENCES, theme: "light" })).toBe(true);
    expect(storage.getItem("sorvel-theme")).toBe("light");
    expect(JSON.parse(storage.getItem("sorvel-preferences")!).theme).toBe("light");
    expect(writePreferences(memoryStorage({}, true), DEFAULT_PREFERENCES)).toBe(false);
  });

  it("storage accessors never throw", () => {
    const refusing = memoryStorage({}, true);
    expect(storageGet("x", refusing)).toBeNull();
    expect(storageSet("x", "1", refusing)).toBe(false);
  });
});

function pristine(): FirstRunWorkspace {
  return {
    activeProjectId: "default",
    projects: [
      {
        id: "default",
        name: "Default",
        profiles: [],
        history: [],
        schemaCache: {},
        activeTabId: "default-query",
        tabs: [{ id: "default-query", name: "Query 1", sql: DEFAULT_QUERY_SQL, savedSql: DEFAULT_QUERY_SQL }],
      },
    ],
  };
}

describe("first run", () => {
  it.each(["sorvel-ai-width", "sorvel-auto-updates", "sorvel-getting-started", "sorvel-theme"])(
    "is not a first-time user once %s exists",
    (key) => {
      expect(isFirstTimeUser(memoryStorage({ [key]: "x" }))).toBe(false);
    },
  );

  it("is a first-time user with empty storage, not with failing storage", () => {
    expect(isFirstTimeUser(memoryStorage())).toBe(true);
    expect(isFirstTimeUser(memoryStorage({}, true))).toBe(false);
  });

  it("opens the guide once, and only for the pristine workspace", () => {
    const storage = memoryStorage();
    expect(claimGettingStarted(pristine(), true, storage)).toBe(true);
    expect(storage.getItem("sorvel-getting-started")).toBe("1");
    // A second window finds the key and never opens it.
    expect(claimGettingStarted(pristine(), true, storage)).toBe(false);
  });

  it.each<[string, (w: FirstRunWorkspace) => void]>([
    ["an edited query", (w) => void (w.projects[0].tabs[0].sql = "SELECT 1;\n")],
    ["a data source", (w) => void (w.projects[0].profiles = [{}])],
    ["a pinned result", (w) => void Object.assign(w.projects[0].tabs[0], { pinnedResultRecipes: [{ id: "r" }] })],
    ["a selected pinned result", (w) => void Object.assign(w.projects[0].tabs[0], { selectedPinnedResultId: "r" })],
    ["a pinned tab", (w) => void Object.assign(w.projects[0].tabs[0], { pinned: true })],
    ["another active project", (w) => void (w.activeProjectId = "other")],
  ])("does not open the guide for a workspace with %s, but still claims the check", (_name, change) => {
    const storage = memoryStorage();
    const workspace = pristine();
    change(workspace);
    expect(claimGettingStarted(workspace, true, storage)).toBe(false);
    expect(storage.getItem("sorvel-getting-started")).toBe("1");
  });

  it("does not open the guide for a returning user or when storage fails", () => {
    expect(claimGettingStarted(pristine(), false, memoryStorage())).toBe(false);
    expect(claimGettingStarted(pristine(), true, memoryStorage({}, true))).toBe(false);
  });
});
