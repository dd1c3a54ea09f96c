import { describe, expect, it } from "vitest";
import {
  DEFAULT_VALUE,
  NULL_VALUE,
  cellText,
  deleteDraftRows,
  displayRows,
  displayText,
  draftCell,
  draftChanges,
  editDraftCell,
  emptyDraft,
  insertDraftRow,
  otherPendingChanges,
  pendingChangeCount,
  recoverableEdits,
  resultCsv,
  revertDraftRows,
} from "./drafts";
import type { StatementResult } from "./queryResult";

const rows = [
  ["1", "ann", null],
  ["2", "bob", "x"],
  ["3", "cy", "y"],
];
const text = (value: string) => ({ kind: "value" as const, value });

function statement(): StatementResult {
  return {
    command: "SELECT",
    columns: [
      { name: "id", dataTypeId: 23 },
      { name: "name", dataTypeId: 25 },
      { name: "note", dataTypeId: 25 },
    ],
    rows,
    rowCount: 3,
    truncated: false,
    edit: {
      token: "t1",
      resultId: "r1",
      schema: "public",
      table: "people",
      columns: ["id", "name", "note"].map((name) => ({
        name,
        nullable: name !== "id",
        hasDefault: name === "id",
        generated: false,
        primaryKey: name === "id",
        dataType: name === "id" ? "integer" : "text",
      })),
    },
  };
}

describe("display values", () => {
  it("shows NULL, JSON and plain text", () => {
    expect(displayText(null)).toBe("NULL");
    expect(displayText({ a: [1] })).toBe('{"a":[1]}');
    expect(displayText(12)).toBe("12");
    expect(cellText(NULL_VALUE)).toBe("NULL");
    expect(cellText(DEFAULT_VALUE)).toBe("DEFAULT");
    expect(cellText(text(""))).toBe("");
  });
});

describe("editing a draft", () => {
  const view = displayRows(rows, emptyDraft());

  it("removes a change that returns to the loaded value, and the row with its last change", () => {
    let draft = editDraftCell(emptyDraft(), view[1], 1, text("robert"), rows);
    draft = editDraftCell(draft, view[1], 2, NULL_VALUE, rows);
    expect(pendingChangeCount(draft)).toBe(1);
    draft = editDraftCell(draft, view[1], 1, text("bob"), rows);
    expect(draft.updated[1]).toEqual({ 2: NULL_VALUE });
    draft = editDraftCell(draft, view[1], 2, text("x"), rows);
    expect(draft.updated).toEqual({});
    expect(pendingChangeCount(draft)).toBe(0);
  });

  it("tells NULL from the text NULL and an empty text", () => {
    const draft = editDraftCell(emptyDraft(), view[0], 2, text("NULL"), rows);
    expect(draftCell(draft, view[0], 2, rows)).toEqual(text("NULL"));
    expect(editDraftCell(draft, view[0], 2, NULL_VALUE, rows).updated).toEqual({});
  });

  it("counts a row both updated and deleted once and sends only its delete", () => {
    let draft = editDraftCell(emptyDraft(), view[2], 1, text("cyd"), rows);
    draft = deleteDraftRows(draft, new Set(["row-2", "row-0"]));
    expect(pendingChangeCount(draft)).toBe(2);
    expect(draftChanges(draft)).toEqual([
      { kind: "delete", row: 0 },
      { kind: "delete", row: 2 },
    ]);
    const after = displayRows(rows, draft);
    expect(editDraftCell(draft, after[2], 1, text("z"), rows)).toBe(draft);
  });

  it("inserts rows at their defaults and sends only the cells the user filled", () => {
    let draft = insertDraftRow(insertDraftRow(emptyDraft(), 3), 3);
    expect(draft.inserted.map((row) => row.id)).toEqual(["new-1", "new-2"]);
    const view2 = displayRows(rows, draft);
    expect(view2.map((row) => row.id)).toEqual(["row-0", "row-1", "row-2", "new-1", "new-2"]);
    draft = editDraftCell(draft, view2[4], 1, text("dee"), rows);
    expect(draftCell(draft, view2[4], 1, rows)).toEqual(text("dee"));
    expect(draftCell(draft, view2[4], 0, rows)).toEqual(DEFAULT_VALUE);
    expect(draftChanges(draft)).toEqual([
      { kind: "insert", values: [] },
      { kind: "insert", values: [{ column: 1, value: text("dee") }] },
    ]);
    expect(pendingChangeCount(draft)).toBe(2);
  });

  it("drops a deleted inserted row and restores a reverted result row without its edits", () => {
    let draft = insertDraftRow(emptyDraft(), 3);
    draft = editDraftCell(draft, view[0], 1, text("anna"), rows);
    draft = deleteDraftRows(draft, new Set(["new-1", "row-0"]));
    expect(draft.inserted).toEqual([]);
    expect(draft.deleted).toEqual([0]);
    draft = revertDraftRows(draft, new Set(["row-0"]));
    expect(draft).toEqual({ ...emptyDraft(), nextId: 2 });
  });

  it("orders updates by row and column and never changes its input", () => {
    const start = emptyDraft();
    let draft = editDraftCell(start, view[2], 2, text("q"), rows);
    draft = editDraftCell(draft, view[0], 2, text("p"), rows);
    draft = editDraftCell(draft, view[0], 1, text("o"), rows);
    expect(start).toEqual(emptyDraft());
    expect(draftChanges(draft)).toEqual([
      { kind: "update", row: 0, values: [{ column: 1, value: text("o") }, { column: 2, value: text("p") }] },
      { kind: "update", row: 2, values: [{ column: 2, value: text("q") }] },
    ]);
  });

  it("sums the other drafts of a session", () => {
    const one = deleteDraftRows(emptyDraft(), new Set(["row-0"]));
    const two = insertDraftRow(insertDraftRow(emptyDraft(), 1), 1);
    const drafts = new Map([["a", one], ["b", two]]);
    expect(otherPendingChanges(drafts, "a")).toBe(2);
    expect(otherPendingChanges(drafts, null)).toBe(3);
  });
});

describe("recovered edits and CSV", () => {
  it("keeps the originals of every updated or deleted row", () => {
    const view = displayRows(rows, emptyDraft());
    let draft = editDraftCell(emptyDraft(), view[1], 2, NULL_VALUE, rows);
    draft = deleteDraftRows(draft, new Set(["row-2"]));
    draft = insertDraftRow(draft, 3);
    expect(recoverableEdits(statement(), draft, "SELECT * FROM people")).toEqual({
      id: "r1",
      sql: "SELECT * FROM people",
      schema: "public",
      table: "people",
      columns: ["id", "name", "note"],
      originals: { "1": ["2", "bob", "x"], "2": ["3", "cy", "y"] },
      changes: [
        { kind: "delete", row: 2 },
        { kind: "update", row: 1, values: [{ column: 2, value: NULL_VALUE }] },
        { kind: "insert", values: [] },
      ],
    });
    expect(recoverableEdits(statement(), emptyDraft(), "x")).toBeNull();
    expect(recoverableEdits({ ...statement(), edit: null }, draft, "x")).toBeNull();
  });

  it("quotes every name and present value and leaves NULL empty", () => {
    const csv = resultCsv({ ...statement(), rows: [['a"b', "", null], ["1", { k: "v" }, "x,y"]] });
    expect(csv).toBe('"id","name","note"\r\n"a""b","",\r\n"1","{""k"":""v""}","x,y"');
  });
});
