import { describe, expect, it } from "vitest";
import { displayRows, emptyDraft } from "../../records/drafts";
import { cellMenuEntries, columnToggleEntries, headerMenuEntries, relatedEntries, relatedOverride } from "./gridMenus";
import { gridKeyAction, type GridKey, type GridKeyContext } from "./gridKeys";
import { EMPTY_SELECTION, moveTarget, rectangle, selectCells, selectColumn, selectRow } from "./gridSelection";

const context: GridKeyContext = {
  mac: false, dialogOpen: false, viewerOpen: false, focusInFilter: false, focusInControl: false, editorOpen: false,
  editorIsList: false, locked: false, commitWanted: true, hasActiveCell: true,
};
function key(spec: string): GridKey {
  const parts = spec.split("+");
  const name = parts.pop()!;
  const code = name.length === 1 && /[a-z]/i.test(name) ? `Key${name.toUpperCase()}` : name;
  return {
    key: name, code, metaKey: parts.includes("Meta"), ctrlKey: parts.includes("Ctrl"), altKey: parts.includes("Alt"), shiftKey: parts.includes("Shift"),
  };
}

describe("the grid's keys", () => {
  it.each([
    ["Ctrl+Alt+i", {}, { kind: "inspector" }],
    ["Ctrl+Alt+Shift+Enter", {}, { kind: "commit" }],
    ["Ctrl+Alt+Shift+Enter", { locked: true }, null],
    ["Ctrl+Enter", {}, { kind: "submit" }],
    ["Ctrl+Enter", { mac: true }, { kind: "addRow" }],
    ["Meta+Enter", { mac: true }, { kind: "submit" }],
    ["Escape", { editorOpen: true, focusInControl: true }, { kind: "cancelEdit" }],
    ["Enter", { editorOpen: true, editorIsList: true, focusInControl: true }, null],
    ["Shift+Tab", { editorOpen: true, focusInControl: true }, { kind: "acceptAndMove", dx: -1 }],
    ["ArrowDown", { editorOpen: true, focusInControl: true }, null],
    ["Ctrl+Alt+z", {}, { kind: "revertSelection" }],
    ["Ctrl+Shift+z", {}, { kind: "redo" }],
    ["Ctrl+Shift+Alt+f", {}, { kind: "focusFilter" }],
    ["Ctrl+Alt+Shift+n", {}, { kind: "setNull" }],
    ["Ctrl+d", {}, { kind: "cloneRows" }],
    ["Ctrl+n", { focusInControl: true }, null],
    ["Shift+F10", {}, { kind: "cellMenu" }],
    ["Ctrl+Tab", {}, null],
    ["Ctrl+ArrowLeft", {}, null],
    ["Ctrl+Shift+ArrowLeft", {}, null],
    ["Ctrl+a", {}, { kind: "selectAll" }],
    ["Tab", {}, { kind: "move", dx: 1, dy: 0, extend: false, wrap: true }],
    ["Ctrl+Shift+End", {}, { kind: "edge", horizontal: "last", vertical: "last", extend: true }],
    ["Shift+PageDown", {}, { kind: "pageMove", direction: 1, extend: true }],
    ["Shift+ ", {}, { kind: "selectRow" }],
    ["Alt+ArrowUp", {}, { kind: "selectColumn" }],
    ["Shift+ArrowRight", {}, { kind: "move", dx: 1, dy: 0, extend: true }],
    ["Ctrl+Backspace", {}, { kind: "deleteRows" }],
    ["Delete", {}, { kind: "swallow" }],
    ["ArrowUp", { viewerOpen: true }, null],
    ["Escape", { viewerOpen: true }, { kind: "closeViewer" }],
    ["Escape", { dialogOpen: true }, null],
    ["ArrowUp", { focusInFilter: true }, null],
  ])("%s %j", (spec, extra, action) => {
    expect(gridKeyAction(key(spec), { ...context, ...extra })).toEqual(action);
  });
});

describe("selection", () => {
  const rows = displayRows([["a"], ["b"], ["c"], ["d"]], emptyDraft());
  const visible = [0, 2, 3];

  it("spans the rectangle between anchor and active cell, and extends from the anchor", () => {
    let selection = selectCells(EMPTY_SELECTION, { row: "row-2", column: 3 }, false, rows, visible);
    selection = selectCells(selection, { row: "row-0", column: 0 }, true, rows, visible);
    expect(rectangle(selection, rows, visible)).toEqual({ rows: ["row-0", "row-1", "row-2"], columns: [0, 2, 3] });
    expect([...selection.selected]).toEqual(["row-0", "row-1", "row-2"]);
    expect(rectangle({ ...selection, cellAnchor: { row: "row-9", column: 0 } }, rows, visible)).toEqual({ rows: [], columns: [] });
  });

  it("toggles rows, adds ranges from the row anchor and starts anew from cells mode", () => {
    const cells = selectCells(EMPTY_SELECTION, { row: "row-0", column: 0 }, false, rows, visible);
    let selection = selectRow(cells, "row-1", { toggle: true, range: false }, rows, rows, visible);
    expect([...selection.selected]).toEqual(["row-1"]);
    selection = selectRow(selection, "row-3", { toggle: true, range: true }, rows, rows, visible);
    expect([...selection.selected].sort()).toEqual(["row-1", "row-2", "row-3"]);
    expect(selection.selectionAnchor).toBe("row-1");
    const first = selectRow(EMPTY_SELECTION, "row-2", { toggle: false, range: true }, rows, rows, visible);
    expect([[...first.selected], first.selectionAnchor, first.cell]).toEqual([["row-2"], "row-2", { row: "row-2", column: 0 }]);
    const column = selectColumn(2, rows);
    expect([column.mode, column.selected.size, column.cell]).toEqual(["column", 4, { row: "row-0", column: 2 }]);
  });

  it("moves with wrapping and stays on the last cell", () => {
    expect(moveTarget({ row: "row-1", column: 3 }, 1, 0, true, rows, visible)).toEqual({ row: "row-2", column: 0 });
    expect(moveTarget({ row: "row-3", column: 3 }, 1, 0, true, rows, visible)).toEqual({ row: "row-3", column: 3 });
    expect(moveTarget({ row: "row-0", column: 0 }, -1, -5, false, rows, visible)).toEqual({ row: "row-0", column: 0 });
  });
});

describe("menus", () => {
  it("labels the copy entry by the extractor and checks the current one", () => {
    const entries = cellMenuEntries({
      editLabel: "View", editEnabled: true, expandedEdit: false, rowActive: true, revert: false, writable: false, nullable: false,
      copyAsCsv: true, extractor: "csv", paste: false, editable: false, deleteRows: false, related: [],
    });
    expect(entries.find((entry) => entry.id === "cell.copy")?.label).toBe("Copy Using Data Extractor (CSV)");
    expect(entries.find((entry) => entry.id === "copy-format")?.children?.map((entry) => entry.checked)).toEqual([false, true]);
    expect(entries.filter((entry) => entry.separator).map((entry) => entry.id)).toEqual([
      "edit-separator", "value-separator", "copy-separator", "row-separator", "export-separator",
    ]);
  });

  it("never lets the only visible column be hidden", () => {
    expect(columnToggleEntries(["a", "b"], new Set([1])).map((entry) => [entry.checked, entry.disabled])).toEqual([[true, true], [false, false]]);
    const header = headerMenuEntries({ canSelect: true, filter: false, visibleCount: 1, anyHidden: true, sortable: true, sortActive: false, columns: [] });
    expect(header.filter((entry) => entry.disabled).map((entry) => entry.id)).toEqual(["column.filter", "column.hide", "column.hideOthers", "column.clearSort"]);
  });

  it("explains why no relationship can be browsed", () => {
    expect(relatedEntries([], relatedOverride(true, false, true), true)).toEqual([
      { id: "related.unavailable", label: "Commit or roll back this transaction before browsing related rows.", disabled: true },
    ]);
    expect(relatedEntries([], null, false)[0].label).toBe("Select a row to browse relationships");
    const link = { id: "referenced-0", label: "s.t", detail: "a → b", direction: "referenced" as const, sourceColumns: [0], unavailable: null, request: null };
    expect(relatedEntries([link], null, true)).toEqual([
      { id: "related.referenced", label: "Referenced Rows", children: [{ id: "related.open.referenced-0", label: "s.t (a → b)", disabled: true }] },
    ]);
  });
});
