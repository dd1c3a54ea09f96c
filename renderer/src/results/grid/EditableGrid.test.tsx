// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { draftChanges, type GridDraft } from "../../records/drafts";
import type { StatementResult, TransactionStatus } from "../../records/queryResult";
import EditableGrid from "./EditableGrid";
import type { EditableGridProps, GridViewState, PageRequest } from "./gridTypes";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(async () => {
  // The grid's dialogs load lazily; a loaded machine can take seconds to transform them on first use, so load them
  // once here and each dialog then appears within the `find` polls below.
  await Promise.all([import("./GridCellDialog"), import("./GridFilterDialog"), import("./RecordInspector"), import("./ValueViewer")]);
  // jsdom lays nothing out: give the viewport a size so that the window renders rows.
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 900 });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 400 });
  Object.defineProperty(HTMLElement.prototype, "offsetWidth", { configurable: true, get: () => 900 });
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", { configurable: true, get: () => 400 });
  HTMLElement.prototype.getBoundingClientRect = () => ({ x: 0, y: 0, top: 0, left: 0, right: 900, bottom: 400, width: 900, height: 400, toJSON: () => ({}) });
});

function people(rows = 3): StatementResult {
  return {
    command: "SELECT",
    columns: [
      { name: "id", dataTypeId: 23 },
      { name: "name", dataTypeId: 25 },
      { name: "age", dataTypeId: 23 },
    ],
    rows: Array.from({ length: rows }, (_, i) => [String(i + 1), i === 1 ? null : `person ${i + 1}`, String(20 + i)]),
    rowCount: rows,
    truncated: false,
    edit: {
      token: "token-1",
      resultId: "result-1",
      schema: "public",
      table: "people",
      columns: [
        { name: "id", nullable: false, hasDefault: true, generated: false, primaryKey: true, dataType: "integer" },
        { name: "name", nullable: true, hasDefault: false, generated: false, primaryKey: false, dataType: "text" },
        { name: "age", nullable: false, hasDefault: false, generated: false, primaryKey: false, dataType: "smallint" },
      ],
    },
    page: { token: "page-1", offset: 0, limit: 500, totalRows: rows, hasNext: false, sort: [], filters: [] },
    exportToken: "page-1",
  };
}

interface Host {
  drafts: Map<string, GridDraft>;
  submitted: GridDraft[];
  pages: PageRequest[];
  copied: string[];
  clipboard: string;
}

let container: HTMLDivElement;
let root: Root;
let host: Host;

function Harness({ statement, overrides }: { statement: StatementResult; overrides?: Partial<EditableGridProps> }) {
  const [drafts, setDrafts] = useState(new Map<string, GridDraft>());
  const [sessions] = useState(() => new Map<string, GridViewState>());
  host.drafts = drafts;
  const transaction: TransactionStatus = { state: "idle", gridPending: false, connectionLost: false };
  return (
    <EditableGrid
      statement={statement}
      sessionId="tab:result-1"
      sessions={sessions}
      schema={null}
      onNavigateRelated={async () => undefined}
      defaultPageSize={500}
      rowHeight={27}
      onPageRequest={async (request) => void host.pages.push(request)}
      drafts={drafts}
      disabled={false}
      transaction={transaction}
      hasPendingDrafts={drafts.size > 0}
      onDraftChange={(token, draft) =>
        setDrafts((current) => {
          const next = new Map(current);
          if (draft) next.set(token, draft);
          else next.delete(token);
          return next;
        })
      }
      onSubmit={async (draft) => {
        host.submitted.push(draft);
        return true;
      }}
      onCommit={async () => true}
      onRollback={async () => true}
      onExport={async () => null}
      onCancelExport={async () => undefined}
      exportProgress={null}
      onCopyText={async (text) => void host.copied.push(text)}
      onReadText={async () => host.clipboard}
      {...overrides}
    />
  );
}

async function render(statement: StatementResult, overrides?: Partial<EditableGridProps>) {
  await act(async () => root.render(<Harness statement={statement} overrides={overrides} />));
  await act(async () => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
}

const cell = (row: string, column: number) => container.querySelector<HTMLElement>(`td[data-row="${row}"][data-column="${column}"]`)!;
const button = (label: string) => container.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;

/** Waits for a lazily loaded dialog's element. */
async function find<T extends Element>(selector: string): Promise<T> {
  for (let i = 0; i < 50; i += 1) {
    const found = container.querySelector<T>(selector);
    if (found) return found;
    await act(async () => new Promise((resolve) => setTimeout(resolve, 10)));
  }
  throw new Error(`${selector} did not appear`);
}

async function key(target: Element, init: KeyboardEventInit) {
  await act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
}
async function click(target: Element, init: MouseEventInit = {}) {
  await act(async () => {
    target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, ...init }));
    target.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, cancelable: true, button: 0, ...init }));
    target.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }));
  });
}
async function type(input: HTMLInputElement, text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(() => {
  host = { drafts: new Map(), submitted: [], pages: [], copied: [], clipboard: "" };
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe("the result grid", () => {
  it("shows the table with its page bar and the server range", async () => {
    await render(people());
    expect(container.querySelector('[role="grid"]')?.getAttribute("aria-rowcount")).toBe("4");
    expect(cell("row-1", 1).textContent).toBe("NULL");
    expect(cell("row-1", 1).className).toContain("cell-special");
    expect(container.querySelector(".grid-page-range")?.textContent).toBe("1–3 of 3");
    expect(container.textContent).toContain("public.people");
  });

  it("edits a cell in place, refuses an invalid value, and submits the change list", async () => {
    await render(people());
    await click(cell("row-0", 2));
    await key(cell("row-0", 2), { key: "Enter" });
    const input = container.querySelector<HTMLInputElement>('input[aria-label="Edit age"]')!;
    await type(input, "99999");
    await key(input, { key: "Enter" });
    expect(container.querySelector('[role="alert"]')?.textContent).toBe("age: The value is outside the smallint range.");
    await type(input, "42");
    await key(input, { key: "Enter" });
    expect(container.querySelector('input[aria-label="Edit age"]')).toBeNull();
    expect(button("Submit changes").disabled).toBe(false);
    const badge = container.querySelector('[aria-label="Transaction status"]');
    expect([badge?.querySelector(".transaction-badge-count")?.textContent, badge?.querySelector(".transaction-badge-text")?.textContent]).toEqual([
      "1 pending row",
      "Staged locally",
    ]);
    await click(button("Submit changes"));
    expect(host.submitted.map(draftChanges)).toEqual([[{ kind: "update", row: 0, values: [{ column: 2, value: { kind: "value", value: "42" } }] }]]);
  });

  it("undoes and redoes whole edits", async () => {
    await render(people());
    await click(cell("row-2", 1));
    await key(cell("row-2", 1), { key: "n", code: "KeyN", ctrlKey: true, altKey: true });
    expect(cell("row-2", 1).textContent).toBe("NULL");
    await key(cell("row-2", 1), { key: "z", code: "KeyZ", ctrlKey: true });
    expect(cell("row-2", 1).textContent).toBe("person 3");
    await key(cell("row-2", 1), { key: "Z", code: "KeyZ", ctrlKey: true, shiftKey: true });
    expect(cell("row-2", 1).textContent).toBe("NULL");
  });

  it("adds a row at its defaults and clones a row with DEFAULT in its serial key", async () => {
    await render(people());
    await click(cell("row-0", 1));
    await key(cell("row-0", 1), { key: "d", code: "KeyD", ctrlKey: true });
    const draft = host.drafts.get("token-1")!;
    expect(draftChanges(draft)).toEqual([
      { kind: "insert", values: [{ column: 1, value: { kind: "value", value: "person 1" } }, { column: 2, value: { kind: "value", value: "20" } }] },
    ]);
    expect(cell("new-1", 0).textContent).toBe("DEFAULT");
  });

  it("blocks server paging while drafts are pending and pages through the host otherwise", async () => {
    await render({ ...people(), page: { token: "page-1", offset: 0, limit: 2, totalRows: 3, hasNext: true, sort: [], filters: [] }, rows: people().rows.slice(0, 2) });
    await click(button("Next page"));
    expect(host.pages).toEqual([{ offset: 2, limit: 2, sort: [], filters: [] }]);
    await click(button("Sort by age"));
    expect(host.pages[1]).toEqual({ offset: 0, limit: 2, sort: [{ column: 2, direction: "asc" }], filters: [] });
    await click(cell("row-0", 1));
    await key(cell("row-0", 1), { key: "n", code: "KeyN", ctrlKey: true, altKey: true });
    expect(button("Next page").disabled).toBe(true);
    expect(button("Sort by age").disabled).toBe(true);
  });

  it("keeps NULL when cells copied in the grid are pasted back", async () => {
    await render(people());
    await click(cell("row-1", 1));
    await click(cell("row-2", 2), { shiftKey: true });
    await key(cell("row-2", 2), { key: "c", code: "KeyC", ctrlKey: true });
    // The dispatcher's copy reaches the grid through the page event.
    await act(async () => void window.dispatchEvent(new CustomEvent("sorvel-grid-command", { detail: { command: "edit.copy", handled: false } })));
    expect(host.copied).toEqual(["NULL\t21\nperson 3\t22"]);
    host.clipboard = host.copied[0];
    await click(cell("row-0", 1));
    await act(async () => void window.dispatchEvent(new CustomEvent("sorvel-grid-command", { detail: { command: "edit.paste", handled: false } })));
    const destination = await find<HTMLSelectElement>('select[aria-label="Import destination"]');
    const apply = [...container.querySelectorAll("button")].find((entry) => entry.textContent === "Stage 2 rows")!;
    expect(destination.value).toBe("replace");
    await click(apply);
    expect(draftChanges(host.drafts.get("token-1")!)).toEqual([
      { kind: "update", row: 0, values: [{ column: 1, value: { kind: "null" } }, { column: 2, value: { kind: "value", value: "21" } }] },
      { kind: "update", row: 1, values: [{ column: 1, value: { kind: "value", value: "person 3" } }, { column: 2, value: { kind: "value", value: "22" } }] },
    ]);
  });

  it("keeps NULL when a cell is copied and pasted back through the page's own clipboard events", async () => {
    await render(people());
    const clipboard = new Map<string, string>();
    const clipboardEvent = (type: "copy" | "paste") =>
      Object.assign(new Event(type, { bubbles: true, cancelable: true }), {
        clipboardData: { setData: (kind: string, text: string) => clipboard.set(kind, text), getData: (kind: string) => clipboard.get(kind) ?? "" },
      });
    await click(cell("row-1", 1));
    await act(async () => void cell("row-1", 1).dispatchEvent(clipboardEvent("copy")));
    expect(clipboard.get("text/plain")).toBe("NULL");
    await click(cell("row-0", 1));
    await act(async () => void cell("row-0", 1).dispatchEvent(clipboardEvent("paste")));
    expect(draftChanges(host.drafts.get("token-1")!)).toEqual([{ kind: "update", row: 0, values: [{ column: 1, value: { kind: "null" } }] }]);

    // The same text typed elsewhere is the word, not NULL.
    clipboard.set("text/plain", "NULL ");
    await click(cell("row-2", 1));
    await act(async () => void cell("row-2", 1).dispatchEvent(clipboardEvent("paste")));
    expect(draftChanges(host.drafts.get("token-1")!)[1]).toEqual({ kind: "update", row: 2, values: [{ column: 1, value: { kind: "value", value: "NULL " } }] });
  });

  it("keeps the focused cell's element, and its focus, while scrolling brings rows in above and below it", async () => {
    await render(people(500));
    const viewport = container.querySelector<HTMLElement>(".grid-viewport")!;
    const scrollTo = async (top: number) => {
      viewport.scrollTop = top;
      await act(async () => void viewport.dispatchEvent(new Event("scroll")));
      await act(async () => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
    };
    await scrollTo(200 * 27);
    const focused = cell("row-205", 1);
    await click(focused);
    expect(document.activeElement).toBe(focused);
    const removed: Node[] = [];
    const observer = new MutationObserver((records) => records.forEach((record) => removed.push(...record.removedNodes)));
    observer.observe(container, { childList: true, subtree: true });
    // Up across bands, down, past it, and back to the top with the row kept far below the window.
    for (const row of [192, 184, 176, 190, 212, 230, 199, 0]) {
      await scrollTo(row * 27);
      await act(async () => void observer.takeRecords().forEach((record) => removed.push(...record.removedNodes)));
      expect([row, removed.some((node) => node.contains(focused))]).toEqual([row, false]);
      expect(document.activeElement).toBe(focused);
    }
    observer.disconnect();
    expect(cell("row-0", 1)).not.toBeNull();
    expect(cell("row-205", 1)).toBe(focused);
  });

  it("selects the cells a drag passes over", async () => {
    await render(people(5));
    const from = cell("row-0", 0);
    await act(async () => void from.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 })));
    const to = cell("row-2", 1);
    // The pointer leaves one cell for the next, as the browser reports it.
    await act(async () => {
      from.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: to }));
      to.dispatchEvent(new MouseEvent("mouseover", { bubbles: true, relatedTarget: from }));
    });
    await act(async () => void window.dispatchEvent(new MouseEvent("mouseup", { button: 0 })));
    const selected = [...container.querySelectorAll("td.cell-selected")].map((td) => `${td.getAttribute("data-row")}:${td.getAttribute("data-column")}`);
    expect(selected.sort()).toEqual(["row-0:0", "row-0:1", "row-1:0", "row-1:1", "row-2:0", "row-2:1"]);
  });

  it("says why nothing is shown and offers a row for an empty editable result", async () => {
    await render({ ...people(0), page: null });
    expect(container.textContent).toContain("The query returned no rows.");
    expect([...container.querySelectorAll("button")].some((entry) => entry.textContent === "Add a row")).toBe(true);
    expect(container.textContent).toContain("Loaded results only ·");
  });

  // A refused value's message belongs to that value: giving the value up takes the message away.
  it.each([
    ["Escape in the cell editor", async (input: HTMLInputElement) => key(input, { key: "Escape" })],
    ["Revert local changes", async () => click(button("Revert local changes"))],
  ])("drops a value's refusal with the value: %s", async (_, giveUp) => {
    await render(people());
    await click(cell("row-0", 2));
    await key(cell("row-0", 2), { key: "Enter" });
    const input = container.querySelector<HTMLInputElement>('input[aria-label="Edit age"]')!;
    await type(input, "x");
    await key(input, { key: "Enter" });
    expect(container.querySelector('[role="alert"]')?.textContent).toBe("age: Enter a whole number.");
    await giveUp(input);
    expect(container.querySelector('[role="alert"]')).toBeNull();
    expect(cell("row-0", 2).textContent).toBe("20");
  });

  it("keeps a refusal while the refused value stays in the draft", async () => {
    await render(people());
    await click(cell("row-0", 2));
    await key(cell("row-0", 2), { key: "Enter" });
    await type(container.querySelector<HTMLInputElement>('input[aria-label="Edit age"]')!, "x");
    await click(cell("row-1", 0));
    await click(button("Submit changes"));
    expect(container.querySelector('[role="alert"]')?.textContent).toBe("age: Enter a whole number.");
    await click(cell("row-2", 0));
    await click(button("Revert selected rows"));
    expect(container.querySelector('[role="alert"]')?.textContent).toBe("age: Enter a whole number.");
  });

  it("drops a refusal once the added row that held the refused value is reverted", async () => {
    await render(people());
    await click(cell("row-0", 1));
    await key(cell("row-0", 1), { key: "d", code: "KeyD", ctrlKey: true });
    await click(cell("new-1", 2));
    await key(cell("new-1", 2), { key: "Enter" });
    await type(container.querySelector<HTMLInputElement>('input[aria-label="Edit age"]')!, "x");
    await click(cell("row-2", 0));
    await click(button("Submit changes"));
    expect(container.querySelector('[role="alert"]')?.textContent).toBe("age: Enter a whole number.");
    await click(container.querySelector<HTMLButtonElement>('button[aria-label="Select row new 1"]')!);
    await click(button("Revert selected rows"));
    expect(container.querySelector('[role="alert"]')).toBeNull();
    expect(cell("new-1", 2)).toBeNull();
  });

  it("widens the row numbers for five digits and more", async () => {
    const far = { ...people(), page: { ...people().page!, offset: 99_990, totalRows: 100_000 } };
    await render(far);
    expect(container.querySelector<HTMLElement>("colgroup col")?.style.width).toBe("52px");
    expect(container.querySelector('button[aria-label="Select row 99993"]')?.textContent).toBe("99993");
  });

  it("opens a timestamp's dialog with the picker on the value being edited", async () => {
    const statement = people();
    statement.columns.push({ name: "seen", dataTypeId: 1184 });
    statement.rows = statement.rows.map((row, i) => [...row, i === 0 ? "2024-03-05 14:22:01.5+02" : null]);
    statement.edit!.columns.push({ name: "seen", nullable: true, hasDefault: false, generated: false, primaryKey: false, dataType: "timestamp with time zone" });
    await render(statement);
    await click(cell("row-0", 3));
    await key(cell("row-0", 3), { key: "Enter" });
    const picker = await find<HTMLInputElement>('input[aria-label="Choose timestamp"]');
    // The page may write the value with zero seconds and milliseconds.
    const shown = () => picker.value.replace(/(:00)?\.000$/, "");
    expect(shown()).toBe("2024-03-05T14:22:01");
    const text = container.querySelector<HTMLTextAreaElement>('textarea[aria-label="Edit seen"]')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(text, "2025-12-31 23:59");
      text.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(shown()).toBe("2025-12-31T23:59");
    await type(picker, "2026-01-02T03:04:05");
    expect(text.value).toBe("2026-01-02 03:04:05");
  });
});

vi.setConfig({ testTimeout: 15_000 });
