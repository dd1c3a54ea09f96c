// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { typeInto, withTestRoot } from "../testing/reactRoot";
import { BOTH_FAILED, SchemaCompare } from "./SchemaCompare";
import { LOAD_FAILED, SchemaDesigner } from "./SchemaDesigner";
import type { SchemaSnapshot, SnapshotTable } from "../records/schemaSnapshot";

const page = withTestRoot();
const $ = <T extends Element>(selector: string) => page.$<T>(selector);
const $$ = (selector: string) => [...page.container.querySelectorAll(selector)];
const button = (label: string) =>
  $$("button").find((b) => b.textContent === label || b.getAttribute("aria-label") === label) as HTMLButtonElement;
const flush = () => act(async () => undefined);

const items: SnapshotTable = {
  schema: "app",
  name: "items",
  kind: "r",
  columns: [
    { name: "id", dataType: "integer", nullable: false, defaultExpression: null, identity: "", identityOptions: null, generated: "", collation: null },
    { name: "note", dataType: "text", nullable: true, defaultExpression: null, identity: "", identityOptions: null, generated: "", collation: null },
  ],
  constraints: [],
  indexes: [],
  warnings: [],
};
const snapshot = (schema: string, tables: SnapshotTable[]): SchemaSnapshot => ({
  schema,
  database: "db",
  serverVersion: "15.0",
  capturedAt: "2026-01-01 00:00:00+00",
  tables,
  warnings: ["Standing note."],
});

describe("table designer", () => {
  it("loads the chosen table, edits a column and opens the reviewed script", async () => {
    const onLoad = vi.fn(async () => ({ ok: true as const, value: snapshot("app", [{ ...items, name: "a_first" }, items]) }));
    const onOpenSql = vi.fn();
    page.render(<SchemaDesigner sourceName="Fixture" schema="app" table="items" readOnly={false} onLoad={onLoad} onOpenSql={onOpenSql} onClose={() => undefined} />);
    await flush();
    expect(onLoad).toHaveBeenCalledWith("app");
    expect($<HTMLSelectElement>("select").value).toBe("items");
    expect($(".schema-footer-status").textContent).toBe("Fresh catalog snapshot · no pending changes");
    const names = $$("input[aria-label='Column name']") as HTMLInputElement[];
    typeInto(names[1], "memo");
    expect($(".schema-footer-status").textContent).toBe("Pending structure changes · SQL review required");
    expect($<HTMLSelectElement>("select").disabled).toBe(true);
    act(() => button("Review SQL").click());
    expect($<HTMLTextAreaElement>("textarea").value).toBe('BEGIN;\n\nALTER TABLE "app"."items" RENAME COLUMN "note" TO "memo";\n\nCOMMIT;');
    act(() => button("Open changes in console").click());
    expect(onOpenSql).toHaveBeenCalledWith('BEGIN;\n\nALTER TABLE "app"."items" RENAME COLUMN "note" TO "memo";\n\nCOMMIT;');
  });

  it("lists generation errors, and keeps a read-only source from opening the script", async () => {
    const onLoad = vi.fn(async () => ({ ok: true as const, value: snapshot("app", [items]) }));
    page.render(<SchemaDesigner sourceName="Fixture" schema="app" readOnly onLoad={onLoad} onOpenSql={() => undefined} onClose={() => undefined} />);
    await flush();
    expect(page.container.textContent).toContain("This data source is read-only.");
    act(() => button("Add column").click());
    const defaults = $$("input[aria-label='Default expression']") as HTMLInputElement[];
    typeInto(defaults[2], "1; DROP TABLE x");
    expect($(".schema-footer-status").textContent).toBe("2 issues to resolve in SQL preview");
    act(() => button("Review SQL").click());
    expect($$("[role=alert]").map((e) => e.textContent)).toEqual([
      "Column names must contain 1–63 UTF-8 bytes and no null character.",
      "“”: enter one default expression, without comments or statement separators.",
    ]);
    expect(button("Open changes in console").disabled).toBe(true);
  });

  it("shows a refusal and a thrown failure", async () => {
    const onLoad = vi.fn().mockResolvedValueOnce({ ok: false, error: { message: "This schema does not exist or is not accessible." } }).mockRejectedValueOnce(new Error("x"));
    page.render(<SchemaDesigner sourceName="Fixture" schema="gone" readOnly={false} onLoad={onLoad} onOpenSql={() => undefined} onClose={() => undefined} />);
    await flush();
    expect($("[role=alert]").textContent).toBe("This schema does not exist or is not accessible.");
    act(() => button("Refresh structure").click());
    await flush();
    expect($("[role=alert]").textContent).toBe(LOAD_FAILED);
  });
});

describe("schema comparison", () => {
  const sources = [
    { id: "a", name: "Alpha", readOnly: false, schemas: ["public"] },
    { id: "b", name: "Beta", readOnly: false, schemas: ["public", "next"] },
  ];

  it("compares both sides, preselects safe changes and asks to confirm destructive ones", async () => {
    const desired = snapshot("public", [{ ...items, columns: [...items.columns, { ...items.columns[1], name: "added" }] }]);
    const target = snapshot("public", [{ ...items, columns: [items.columns[0], { ...items.columns[1], name: "old" }] }]);
    const onLoad = vi.fn(async (id: string) => ({ ok: true as const, value: id === "a" ? desired : target }));
    const onOpenSql = vi.fn();
    page.render(<SchemaCompare sources={sources} initialSourceId="a" onLoad={onLoad} onOpenSql={onOpenSql} onClose={() => undefined} />);
    act(() => button("Compare").click());
    await flush();
    expect(onLoad.mock.calls).toEqual([
      ["a", "public"],
      ["b", "public"],
    ]);
    expect($(".schema-compare-summary strong").textContent).toBe("3 differences");
    const boxes = $$(".schema-change-list input") as HTMLInputElement[];
    expect(boxes.map((b) => [b.getAttribute("aria-label"), b.checked])).toEqual([
      ["add column items.added", true],
      ["add column items.note", true],
      ["remove column items.old", false],
    ]);
    act(() => boxes[2].click());
    act(() => button("Review selected SQL").click());
    expect(button("Open migration in console").disabled).toBe(true);
    act(() => ($(".schema-tool-body label input") as HTMLInputElement).click());
    act(() => button("Open migration in console").click());
    expect(onOpenSql).toHaveBeenCalledWith(expect.stringContaining('ALTER TABLE "public"."items" DROP COLUMN "old";'), "b", "public");
  });

  it("refuses the same side twice and names the side that failed", async () => {
    const onLoad = vi.fn().mockResolvedValueOnce({ ok: true, value: snapshot("public", []) }).mockResolvedValueOnce({ ok: false, error: { message: "Nope." } });
    page.render(<SchemaCompare sources={sources} initialSourceId="a" onLoad={onLoad} onOpenSql={() => undefined} onClose={() => undefined} />);
    act(() => {
      const select = $<HTMLSelectElement>("select[aria-label='Target data source']");
      select.value = "a";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(button("Compare").disabled).toBe(true);
    typeInto($<HTMLInputElement>("input[aria-label='Target schema']"), "next");
    act(() => button("Compare").click());
    await flush();
    expect($("[role=alert]").textContent).toBe("Target: Nope.");
    onLoad.mockRejectedValueOnce(new Error("x"));
    act(() => button("Compare").click());
    await flush();
    expect($("[role=alert]").textContent).toBe(BOTH_FAILED);
  });
});
