// @vitest-environment jsdom
// The package dialog's own rules around its commands: folder files refused
// unless whole, a dismissed dialog staying open, the imported name and the
// preferences taken over. The native side is a fake shell here; the real one
// is driven in the end-to-end tests.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_PREFERENCES } from "../preferences/preferences";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { withTestRoot } from "../testing/reactRoot";
import type { ProjectWorkspace } from "../records/workspaceRecords";
import { INCOMPLETE_FOLDER_FILES, IMPORT_REFUSED, ProjectTransferDialog, TRANSFER_FAILED } from "./ProjectTransferDialog";
import { commands } from "../api/commands";

const page = withTestRoot();
let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

const project: ProjectWorkspace = {
  id: "p1",
  name: "Sales",
  profiles: [],
  tabs: [{ id: "t1", name: "Query", sql: "select 1", savedSql: "", path: "/sql/a.sql" }],
  activeTabId: "t1",
  history: [],
};

function render(mode: "export" | "import", overrides: Partial<Parameters<typeof ProjectTransferDialog>[0]> = {}) {
  const props = {
    calls: commands,
    mode,
    project,
    projects: [{ id: "p1", name: "Sales" }],
    preferences: { ...DEFAULT_PREFERENCES },
    updatePreferences: vi.fn(),
    importProject: vi.fn(async () => true),
    onClose: vi.fn(),
    ...overrides,
  };
  page.render(<ProjectTransferDialog {...props} />);
  return props;
}

const button = (text: string) =>
  [...page.container.querySelectorAll("button")].find((element) => element.textContent === text) as HTMLButtonElement;
const alertText = () => page.$("[role=alert]")?.textContent ?? "";
const click = (element: HTMLElement) => act(async () => element.click());

describe("export", () => {
  it("refuses folder files that are not complete and switches the box off", async () => {
    shell.handle("project_sql_files", () => ({ projectId: "p1", roots: [], files: [], aliases: {}, warnings: ["x"], truncated: false }));
    render("export");
    const box = page.$<HTMLInputElement>("input[type=checkbox]");
    await click(box);
    expect(alertText()).toBe(INCOMPLETE_FOLDER_FILES);
    expect(box.checked).toBe(false);
    expect(shell.callsOf("project_sql_files")[0].args).toEqual({ openPaths: ["/sql/a.sql"] });
  });

  it("stays open without a message when the save dialog is dismissed, and closes once written", async () => {
    let written = false;
    shell.handle("export_project_package", () => written);
    const props = render("export");
    await click(button("Export project…"));
    expect(props.onClose).not.toHaveBeenCalled();
    expect(alertText()).toBe("");
    const sent = shell.callsOf("export_project_package")[0].args.package as { project: ProjectWorkspace; preferences: object };
    expect(sent.project.tabs[0].path).toBeNull();
    expect(sent.preferences).toEqual(DEFAULT_PREFERENCES);
    written = true;
    await click(button("Export project…"));
    expect(props.onClose).toHaveBeenCalled();
  });

  it("shows the native side's sentence", async () => {
    shell.handle("export_project_package", () => {
      throw "The project destination could not be replaced.";
    });
    render("export");
    await click(button("Export project…"));
    expect(alertText()).toBe("The project destination could not be replaced.");
  });
});

describe("import", () => {
  const pkg = {
    format: "sorvel-project",
    version: 1,
    preferences: { theme: "light", editorFontSize: 30 },
    project: { ...project, tabs: [{ ...project.tabs[0], path: null }] },
  };

  it("names the import uniquely, keeps a chosen package when the dialog is dismissed, and applies valid preferences", async () => {
    let answer: unknown = pkg;
    shell.handle("import_project_package", () => answer);
    const props = render("import");
    await click(button("Choose project file…"));
    expect(page.$<HTMLInputElement>("input[type=text]").value).toBe("Sales (2)");
    answer = null;
    await click(button("Choose another project…"));
    expect(page.$<HTMLInputElement>("input[type=text]").value).toBe("Sales (2)");
    await click(page.$<HTMLInputElement>('input[type=checkbox]:not(:checked)'));
    await click(page.$<HTMLInputElement>("input[type=checkbox]:not(:checked)"));
    await click(button("Import as new project"));
    const [imported, separate] = vi.mocked(props.importProject).mock.calls[0];
    expect(imported.name).toBe("Sales (2)");
    expect(imported.id).not.toBe("p1");
    expect(separate).toBe(true);
    expect(props.updatePreferences).toHaveBeenCalledWith({ ...DEFAULT_PREFERENCES, theme: "light" });
    expect(props.onClose).toHaveBeenCalled();
  });

  it("keeps the dialog open when the workspace refuses the project or fails without a message", async () => {
    shell.handle("import_project_package", () => pkg);
    let refuse: () => Promise<boolean> = async () => false;
    const props = render("import", { importProject: vi.fn(() => refuse()) });
    await click(button("Choose project file…"));
    await click(button("Import as new project"));
    expect(alertText()).toBe(IMPORT_REFUSED);
    refuse = () => Promise.reject({});
    await click(button("Import as new project"));
    expect(alertText()).toBe(TRANSFER_FAILED);
    expect(props.onClose).not.toHaveBeenCalled();
  });
});
