// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ActivityRegistry } from "../../jobs/activityRegistry";
import type { SchemaInfo } from "../../sql/catalog";
import { installFakeShell, settle, type FakeShell } from "../../testing/fakeShell";
import { withTestRoot } from "../../testing/reactRoot";
import QueryAssistant, { type QueryAssistantProps } from "./QueryAssistant";
import { commands } from "../../api/commands";

const page = withTestRoot();
let shell: FakeShell;

const STATUS = {
  models: [
    { id: "qwen-coder-compact", label: "Qwen2.5-Coder 1.5B", bytes: 1_100_000_000, memoryGB: 8, present: true, ready: true, phase: "ready", downloaded: 1_100_000_000, error: null },
    { id: "qwen-coder-7b", label: "Qwen2.5-Coder 7B", bytes: 4_700_000_000, memoryGB: 16, present: false, ready: false, phase: "missing", downloaded: 0, error: null },
  ],
  memoryGB: 8,
  busy: false,
};

const SCHEMA: SchemaInfo = {
  schemas: ["public"],
  searchPath: ["public"],
  tables: [
    { schema: "public", name: "orders", kind: "table", columns: [{ name: "id", dataType: "integer" }, { name: "total", dataType: "numeric" }] },
    { schema: "public", name: "customers", kind: "table", columns: [{ name: "id", dataType: "integer" }] },
  ],
  foreignKeys: [],
};

beforeEach(() => {
  shell = installFakeShell();
  shell.handle("assistant_status", () => STATUS);
  localStorage.clear();
});
afterEach(() => shell.uninstall());

function props(overrides: Partial<QueryAssistantProps> = {}): QueryAssistantProps {
  return {
    calls: commands, schema: SCHEMA, currentSql: "SELECT id\nFROM orders\n", sourceName: "Shop", sourceSelected: true, connectionId: "3",
    onConnect: vi.fn(async () => ({ ok: true as const, value: null })), onClose: vi.fn(), onApply: vi.fn(() => null),
    ...overrides,
  };
}

const button = (label: string) =>
  [...page.container.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement | undefined;

function typeText(area: HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set;
  act(() => {
    setter?.call(area, value);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("query assistant dialog", () => {
  it("generates with the chosen tables and opens the result in a new console", async () => {
    shell.handle("generate_query", (args) => ({
      sql: "SELECT * FROM public.orders", modelId: args.modelId, elapsedMs: 5, validated: true,
      contextTables: [SCHEMA.tables[0]], mode: "generate", explanation: null,
    }));
    const p = props();
    page.render(<QueryAssistant {...p} />);
    await act(settle);
    act(() => (page.$("input[type=checkbox]") as HTMLInputElement).click());  // manual table choice
    const customers = [...page.container.querySelectorAll("li label")].find((l) => l.textContent?.includes("public.customers"));
    act(() => (customers!.querySelector("input") as HTMLInputElement).click());
    typeText(page.$("textarea"), "All orders");
    await act(async () => button("Generate SQL")!.click());
    await act(settle);
    const [call] = shell.callsOf("generate_query");
    expect(call.args.modelId).toBe("qwen-coder-compact");
    expect(call.args.request).toEqual({
      automatic: false, prompt: "All orders", tables: [SCHEMA.tables[0]], foreignKeys: [], searchPath: ["public"], connectionId: "3",
    });
    expect(page.container.textContent).toContain("Syntax and references checked by PostgreSQL.");
    expect(page.container.textContent).toContain("Schema used · 1 table · 2 columns");
    await act(async () => button("Open in New Console")!.click());
    expect(p.onApply).toHaveBeenCalledWith("SELECT * FROM public.orders");
  });

  it("reviews a modification change by change", async () => {
    shell.handle("generate_query", () => ({
      sql: "SELECT id, total\nFROM orders\nLIMIT 10\n", modelId: "qwen-coder-compact", elapsedMs: 5, validated: true,
      contextTables: [], mode: "modify", explanation: null,
    }));
    const p = props({ initialMode: "modify", onReplace: vi.fn(() => null) });
    page.render(<QueryAssistant {...p} />);
    await act(settle);
    typeText(page.$("textarea"), "Add total and a limit");
    await act(async () => button("Suggest Changes")!.click());
    await act(settle);
    expect(shell.callsOf("generate_query")[0].args.request).toMatchObject({ mode: "modify", currentSql: "SELECT id\nFROM orders\n", automatic: true });
    const boxes = [...page.container.querySelectorAll<HTMLInputElement>("input[aria-label^='Accept change']")];
    expect(boxes.length).toBeGreaterThan(0);
    expect(page.container.textContent).toContain(`${boxes.length} of ${boxes.length} selected`);
    act(() => boxes[boxes.length - 1].click());
    if (boxes.length > 1) {
      expect(page.container.textContent).toContain("This combination of selected changes has not been checked against PostgreSQL.");
    }
    act(() => button("Select all")!.click());
    await act(async () => button("Apply Selected Changes")!.click());
    expect(p.onReplace).toHaveBeenCalledWith("SELECT id, total\nFROM orders\nLIMIT 10\n");
  });

  it("shows refusals with their code and hint, and cancels a running generation", async () => {
    shell.handle("cancel_assistant", () => null);
    const held = shell.hold("generate_query");
    shell.handle("generate_query", () => {
      throw { message: "Operation canceled." };
    });
    page.render(<QueryAssistant {...props({ schema: null, connectionId: null, sourceSelected: false })} />);
    await act(settle);
    typeText(page.$("textarea"), "Anything");
    await act(async () => button("Generate SQL")!.click());
    expect(page.container.textContent).toContain("Generating SQL on this computer…");
    await act(async () => button("Cancel")!.click());
    expect(shell.callsOf("cancel_assistant")[0].args.requestId).toBe(shell.callsOf("generate_query")[0].args.requestId);
    held.release();
    await act(settle);
    expect(page.$("[role=alert]").textContent).toBe("Generation canceled.");

    shell.handle("generate_query", () => {
      throw { message: "The generated SQL failed the database check: relation \"x\" does not exist Refresh the schema or select the relevant tables and try again.", code: "42P01" };
    });
    await act(async () => button("Generate SQL")!.click());
    await act(settle);
    expect(page.$("[role=alert]").textContent).toContain("try again. (42P01)");
  });

  it("asks to connect before discovery and blocks fix without a captured error", async () => {
    const p = props({ connectionId: null });
    page.render(<QueryAssistant {...p} />);
    await act(settle);
    expect(page.container.textContent).toContain("Connect to this data source (Shop) to discover and check its tables and columns.");
    await act(async () => button("Connect data source")!.click());
    expect(p.onConnect).toHaveBeenCalled();
    const fix = button("Fix error")!;
    expect(fix.disabled).toBe(true);
    expect(fix.title).toBe("Run a query first to capture its database error.");
  });

  it("files a download as an activity with its progress, and closing the dialog cancels the download", async () => {
    const activity = new ActivityRegistry();
    const origin = { projectId: "p", projectName: "P", sourceId: "s", sourceName: "Shop" };
    shell.handle("cancel_assistant", () => null);
    const held = shell.hold("download_assistant_model");
    shell.handle("download_assistant_model", () => {
      throw { message: "Download canceled." };
    });
    page.render(<QueryAssistant {...props({ activity, activityOrigin: origin })} />);
    await act(settle);
    act(() => {
      const select = page.$("select") as HTMLSelectElement;
      select.value = "qwen-coder-7b";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(localStorage.getItem("sorvel-local-model")).toBe("qwen-coder-7b");
    await act(async () => button("Download Model")!.click());
    const [download] = shell.callsOf("download_assistant_model");
    expect(download.args.modelId).toBe("qwen-coder-7b");
    const job = activity.getSnapshot()[0];
    expect(job).toMatchObject({ id: download.args.requestId, kind: "model", label: "Download Qwen2.5-Coder 7B", phase: "Downloading model", total: 4_700_000_000 });
    const progress = { ...STATUS.models[1], phase: "verifying", downloaded: 4_700_000_000 };
    act(() => shell.emit("assistant-status", { ...STATUS, models: [STATUS.models[0], progress] }));
    expect(activity.getSnapshot()[0]).toMatchObject({ phase: "Verifying model", bytes: 4_700_000_000 });
    expect(page.container.textContent).toContain("Verifying model…");
    expect(button("Run in background")).toBeDefined();
    expect(button("Close")!.disabled).toBe(true);

    page.render(<></>);
    expect(shell.callsOf("cancel_assistant").map((call) => call.args.requestId)).toEqual([download.args.requestId]);
    held.release();
    await act(settle);
  });

  it("shows a fix identical to the captured SQL as no change, with nothing to apply", async () => {
    shell.handle("generate_query", () => ({
      sql: "SELECT id\nFROM orders\n", modelId: "qwen-coder-compact", elapsedMs: 5, validated: false,
      contextTables: [], mode: "fix", explanation: null,
    }));
    page.render(<QueryAssistant {...props({ initialMode: "fix", errorContext: "ERROR: column \"x\" does not exist", onReplace: vi.fn(() => null) })} />);
    await act(settle);
    expect(page.container.textContent).toContain("Database diagnostic included");
    await act(async () => button("Suggest Fix")!.click());
    await act(settle);
    const [call] = shell.callsOf("generate_query");
    expect(call.args.request).toMatchObject({ mode: "fix", prompt: "Fix the SQL using the included database diagnostic.", errorContext: "ERROR: column \"x\" does not exist" });
    expect(page.container.textContent).toContain("The suggestion is identical to the captured SQL.");
    expect(page.container.textContent).toContain("Not checked against a database.");
    expect(button("Apply Selected Changes")!.disabled).toBe(true);
    expect(button("Open in New Console")!.disabled).toBe(false);
  });
});
