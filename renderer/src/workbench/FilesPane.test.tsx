// @vitest-environment jsdom
// The Files tool window and the recovered-edits dialog as a user meets them.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { RecoveryDialog, recoveryJson, COPY_FAILED } from "../dialogs/RecoveryDialog";
import type { RecoveredGridEdits } from "../records/queryResult";
import { withTestRoot } from "../testing/reactRoot";
import { FilesPane, LOADING_FILES, NO_FOLDERS, SCAN_LIMIT, type FilesPaneProps } from "./FilesPane";

const page = withTestRoot();

const button = (label: string) => page.$<HTMLButtonElement>(`button[aria-label="${label}"]`);
const texts = (selector: string) => [...page.container.querySelectorAll(selector)].map((node) => node.textContent);

function props(change: Partial<FilesPaneProps> = {}): FilesPaneProps {
  return {
    projectId: "p1",
    projectName: "Sales",
    files: null,
    loading: false,
    error: "",
    folderBusy: false,
    fileBusy: false,
    tabs: [
      { id: "t1", name: "Query 1", sql: "select 1", savedSql: "select 1", path: null },
      { id: "t2", name: "orders", sql: "select 2", savedSql: "select 1", path: "/home/u/link/orders.sql" },
    ],
    activeTabId: "t2",
    onOpenFile: vi.fn(),
    onAddFolder: vi.fn(),
    onRemoveFolder: vi.fn(),
    onRefresh: vi.fn(),
    onOpenProjectFile: vi.fn(),
    onSelectTab: vi.fn(),
    ...change,
  };
}

describe("Files tool window", () => {
  it("reads the folders when shown, and again for another project", () => {
    const first = props({ loading: true });
    page.render(<FilesPane {...first} />);
    expect(first.onRefresh).toHaveBeenCalledOnce();
    expect(page.$("[role=status]").textContent).toBe(LOADING_FILES);
    expect(button("Refresh SQL Folders").disabled).toBe(true);
    page.render(<FilesPane {...first} projectId="p2" />);
    expect(first.onRefresh).toHaveBeenCalledTimes(2);
  });

  it("asks for a folder when there is none, and shows a load failure", () => {
    const empty = { projectId: "p1", roots: [], files: [], aliases: {}, warnings: [], truncated: false };
    page.render(<FilesPane {...props({ files: empty, error: "The folder could not be read." })} />);
    expect(texts(".files-tree .note")).toEqual([NO_FOLDERS]);
    expect(page.$("[role=alert]").textContent).toBe("The folder could not be read.");
  });

  it("lists each folder's files, marks the active tab's file through its alias, and opens, removes and selects", () => {
    const files = {
      projectId: "p1",
      roots: ["/home/u/sql", "/home/u/more"],
      files: [
        { path: "/home/u/sql/orders.sql", name: "orders.sql", sql: "" },
        { path: "/home/u/sql/sub/report.sql", name: "report.sql", sql: "" },
        { path: "/home/u/more/x.sql", name: "x.sql", sql: "" },
      ],
      aliases: { "/home/u/link/orders.sql": "/home/u/sql/orders.sql" },
      warnings: ["A file was skipped: too large."],
      truncated: true,
    };
    const shown = props({ files, folderBusy: false });
    page.render(<FilesPane {...shown} />);
    expect(texts(".files-folder-path")).toEqual(["/home/u/sql", "/home/u/more"]);
    expect(texts(".files-folder:first-child .files-file")).toEqual(["orders.sql", "report.sql"]);
    expect(button("Open project SQL file /home/u/sql/orders.sql").getAttribute("aria-current")).toBe("true");
    expect(button("Open project SQL file /home/u/more/x.sql").getAttribute("aria-current")).toBeNull();
    expect(texts(".files-scan-details .note")).toEqual([SCAN_LIMIT, "A file was skipped: too large."]);

    act(() => button("Open project SQL file /home/u/sql/sub/report.sql").click());
    expect(shown.onOpenProjectFile).toHaveBeenCalledWith("/home/u/sql/sub/report.sql");
    act(() => button("Remove SQL folder /home/u/more").click());
    expect(shown.onRemoveFolder).toHaveBeenCalledWith("/home/u/more");
    act(() => button("Add SQL Folder…").click());
    expect(shown.onAddFolder).toHaveBeenCalledOnce();
    act(() => button("Open SQL File…").click());
    expect(shown.onOpenFile).toHaveBeenCalledOnce();

    // Open documents: titled by path or as a console; the modified one carries the dot.
    const documents = [...page.container.querySelectorAll<HTMLButtonElement>(".files-documents button")];
    expect(documents.map((entry) => [entry.textContent, entry.title, Boolean(entry.querySelector(".unsaved-dot"))])).toEqual([
      ["Query 1.sql", "Unsaved query console", false],
      ["orders.sql", "/home/u/link/orders.sql", true],
    ]);
    act(() => documents[0].click());
    expect(shown.onSelectTab).toHaveBeenCalledWith("t1");

    // While a folder changes, neither another change nor a removal can start.
    page.render(<FilesPane {...shown} folderBusy />);
    expect([button("Add SQL Folder…").disabled, button("Remove SQL folder /home/u/sql").disabled]).toEqual([true, true]);
  });
});

describe("recovered row edits", () => {
  const edits: RecoveredGridEdits[] = [
    {
      id: "r1", sql: "SELECT * FROM orders", schema: "public", table: "orders", columns: ["id", "note"],
      originals: { 0: [1, "old"] }, changes: [{ kind: "update", row: 0, values: [{ column: 1, value: { kind: "value", value: "new" } }] }, { kind: "delete", row: 2 }],
    } as unknown as RecoveredGridEdits,
  ];

  it("shows each record as JSON, copies the whole list and discards", async () => {
    const onCopy = vi.fn(async () => true);
    const onDiscard = vi.fn();
    const onClose = vi.fn();
    page.render(<RecoveryDialog edits={edits} onCopy={onCopy} onDiscard={onDiscard} onClose={onClose} />);
    expect(page.$("section").getAttribute("aria-label")).toBe("Recovered row edits");
    expect(page.$("summary").textContent).toBe("public.orders · 2 row changes");
    expect(JSON.parse(page.$("pre").textContent ?? "")).toEqual(edits[0]);
    const press = async (text: string) =>
      act(async () => [...page.container.querySelectorAll("button")].find((each) => each.textContent === text)?.click());
    await press("Copy Recovery JSON");
    expect(onCopy).toHaveBeenCalledWith(recoveryJson(edits));
    expect(recoveryJson(edits)).toBe(JSON.stringify(edits, null, 2));
    onCopy.mockImplementation(async () => false);
    await press("Copy Recovery JSON");
    expect(page.$("[role=alert]").textContent).toBe(COPY_FAILED);
    await press("Discard Recovered Edits");
    expect(onDiscard).toHaveBeenCalledOnce();
    await act(async () => page.$("section").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onClose).toHaveBeenCalled();
  });
});
