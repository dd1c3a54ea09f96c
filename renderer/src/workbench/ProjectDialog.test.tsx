// @vitest-environment jsdom
// Component tests of the project dialogs: the name rule as typed, Remove, and the Open/Manage browser.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { pressKey, typeInto, withTestRoot } from "../testing/reactRoot";
import type { AppContext } from "./appContext";
import { FRAME_FALLBACK_MS } from "../common/nextFrame";
import type { ProjectDialog as DialogKind } from "./windowState";
import { PROJECT_OPERATION_FAILED, ProjectDialog } from "./ProjectDialog";
import { PROJECT_NAME_INVALID, PROJECT_NAME_TAKEN } from "../records/projectRecords";
import type { ProjectWorkspace } from "../records/workspaceRecords";
import { testProject } from "../workspace/testProjects";

const page = withTestRoot();
const $ = <T extends Element>(selector: string) => page.$<T>(selector);
const all = (selector: string) => [...page.container.querySelectorAll<HTMLElement>(selector)];
const button = (label: string) => all("button").find((element) => element.textContent?.trim() === label) as HTMLButtonElement;

function scope(projects: ProjectWorkspace[], currentId = projects[0].id) {
  const operations = {
    add: vi.fn(async (_name: string, _newWindow: boolean) => true),
    rename: vi.fn(async (_name: string) => true),
    remove: vi.fn(async () => true),
    select: vi.fn(async (_id: string) => true),
    openWindow: vi.fn(async (_id: string) => true),
    getView: () => ({ error: "" }),
  };
  const app = {
    projectScope: {
      workspace: { version: 1, activeProjectId: currentId, projects },
      currentProject: projects.find((entry) => entry.id === currentId) ?? null,
      projects: operations,
    },
  } as unknown as AppContext;
  return { app, operations };
}

function show(app: AppContext, dialog: DialogKind, extra: { onChange?: (next: DialogKind) => void; onClosed?: () => void } = {}) {
  const onClosed = extra.onClosed ?? vi.fn();
  page.render(<ProjectDialog app={app} dialog={dialog} locked={false} onChange={extra.onChange ?? vi.fn()} onClosed={onClosed} />);
  return onClosed;
}

describe("New and Rename", () => {
  it.each([
    ["new", "sales", PROJECT_NAME_TAKEN],
    ["new", "a\u0007b", PROJECT_NAME_INVALID],
    ["new", `${"é".repeat(60)}\u{1F600}`, null],
    ["rename", "DEFAULT", null],
    ["rename", "SALES", PROJECT_NAME_TAKEN],
  ] as const)("%s with %j", (dialog, name, error) => {
    const { app } = scope([testProject("p1", "Default"), testProject("p2", "Sales")]);
    show(app, dialog);
    typeInto($<HTMLInputElement>('input[aria-label="Project name"]'), name);
    expect($("[role=alert]")?.textContent ?? null).toBe(error);
    expect(button(dialog === "new" ? "Create Project" : "Rename").disabled).toBe(error !== null);
  });

  it("keeps at most 120 characters of a pasted name, cut between whole characters", () => {
    const { app } = scope([testProject("p1", "Default")]);
    show(app, "new");
    const field = $<HTMLInputElement>('input[aria-label="Project name"]');
    typeInto(field, "\u{1F600}".repeat(121));
    expect([...field.value]).toHaveLength(120);
    expect(field.value.endsWith("\u{1F600}")).toBe(true);
  });

  it("creates with the trimmed name and the window choice, and stays open with the failure", async () => {
    const { app, operations } = scope([testProject("p1", "Default")]);
    const onClosed = show(app, "new");
    typeInto($<HTMLInputElement>('input[aria-label="Project name"]'), "  Sales  ");
    act(() => $<HTMLInputElement>('input[type="checkbox"]').click());
    operations.add.mockResolvedValueOnce(false);
    await act(async () => button("Create Project").click());
    expect(operations.add).toHaveBeenCalledWith("Sales", true);
    expect($("[role=alert]").textContent).toBe(PROJECT_OPERATION_FAILED);
    expect(onClosed).not.toHaveBeenCalled();
    await act(async () => button("Create Project").click());
    expect(onClosed).toHaveBeenCalledTimes(1);
  });
});

describe("Remove", () => {
  it("names the project and removes it", async () => {
    const { app, operations } = scope([testProject("p1", "Default"), testProject("p2", "Sales")], "p2");
    const onClosed = show(app, "remove");
    expect(page.container.textContent).toContain("Remove “Sales”?");
    await act(async () => button("Remove Project").click());
    expect(operations.remove).toHaveBeenCalledTimes(1);
    expect(onClosed).toHaveBeenCalledTimes(1);
  });
});

describe("the project browser", () => {
  const projects = [testProject("p1", "Default", 2, 3), testProject("p2", "Sales", 1, 1), testProject("p3", "Salaries", 0, 2)];

  it("lists, searches, moves the selection and focus with the keys and shows the details", async () => {
    const { app } = scope(projects);
    show(app, "open");
    const options = () => all('[role="option"]').map((option) => option.querySelector(".project-row-name")?.textContent);
    expect(options()).toEqual(["Default", "Sales", "Salaries"]);
    expect($('[aria-label="Selected project details"]').textContent).toContain("Open in this window");
    expect(all('[role="option"]')[1].textContent).toContain("1 data source · 1 SQL file");

    typeInto($<HTMLInputElement>('input[aria-label="Find project"]'), "SAL");
    expect(options()).toEqual(["Sales", "Salaries"]);
    // The current project no longer matches: the first match is selected.
    expect($('[role="option"][aria-selected="true"]').textContent).toContain("Sales");
    pressKey($('[role="listbox"]'), "End");
    expect($('[role="option"][aria-selected="true"]').textContent).toContain("Salaries");
    await act(() => new Promise((done) => setTimeout(done, FRAME_FALLBACK_MS + 20)));
    expect(document.activeElement?.getAttribute("data-project-id")).toBe("p3");
    const details = $('[aria-label="Selected project details"]').textContent;
    expect(details).toContain("Ready to open");
    expect(details).toContain("Data sources0SQL files2");

    typeInto($<HTMLInputElement>('input[aria-label="Find project"]'), "nothing");
    expect(page.container.textContent).toContain("No matching projects");
    expect(page.container.textContent).toContain("Select a project to see its details.");
    expect(button("This Window").disabled).toBe(true);
    expect(button("New Window").disabled).toBe(true);
  });

  it("opens the selection here with Enter or This Window, and in a new window with New Window", async () => {
    const { app, operations } = scope(projects);
    show(app, "open");
    pressKey($('[role="listbox"]'), "ArrowDown");
    await act(async () => pressKey($('[role="listbox"]'), "Enter"));
    expect(operations.select).toHaveBeenLastCalledWith("p2");
    show(app, "manage");
    pressKey($('[role="listbox"]'), "End");
    await act(async () => button("New Window").click());
    expect(operations.openWindow).toHaveBeenCalledWith("p3");
  });

  it("Manage offers Rename and Remove for the current project only, and switches the dialog", () => {
    const { app } = scope(projects);
    const onChange = vi.fn();
    show(app, "manage", { onChange });
    expect(button("Rename…").disabled).toBe(false);
    expect(button("Remove…").disabled).toBe(false);
    act(() => button("Remove…").click());
    expect(onChange).toHaveBeenCalledWith("remove");
    pressKey($('[role="listbox"]'), "ArrowDown");
    expect(button("Rename…").disabled).toBe(true);
    expect(button("Remove…").disabled).toBe(true);
  });

  it("Manage disables Remove with one project and New Project at 100", () => {
    const single = scope([testProject("p1", "Default")]);
    show(single.app, "manage");
    expect(button("Remove…").disabled).toBe(true);
    expect(button("New Project…").disabled).toBe(false);
    const full = scope(Array.from({ length: 100 }, (_, index) => testProject(`p${index}`, `Project ${index}`)));
    show(full.app, "manage");
    expect(button("New Project…").disabled).toBe(true);
  });
});
