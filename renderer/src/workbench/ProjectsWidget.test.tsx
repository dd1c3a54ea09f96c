// @vitest-environment jsdom
// Component tests of the title bar's projects widget: the popup's list, limits, search and keys, and the window warning.
import { act, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { pressKey, typeInto, withTestRoot } from "../testing/reactRoot";
import type { ProjectDialog } from "./windowState";
import { ProjectsWidget, type ProjectsWidgetProps } from "./ProjectsWidget";
import type { ProjectWorkspace } from "../records/workspaceRecords";
import { testProject } from "../workspace/testProjects";

const page = withTestRoot();
const $ = <T extends Element>(selector: string) => page.$<T>(selector);
const all = (selector: string) => [...page.container.querySelectorAll<HTMLElement>(selector)];
const button = (label: string) => all("button").find((element) => element.textContent?.trim() === label) as HTMLButtonElement;

function mount(
  projects: ProjectWorkspace[],
  options: { open?: boolean; warning?: { projectId: string; message: string }; error?: string; disabled?: boolean } = {},
) {
  const operations = {
    select: vi.fn(async (_id: string) => true),
    openWindow: vi.fn(async (_id: string) => true),
    clearWindowWarning: vi.fn(),
    getView: () => ({ error: "" }),
  };
  const dialogs: Array<ProjectDialog | null> = [];
  function Host() {
    const [projectsOpen, setProjectsOpen] = useState(options.open ?? true);
    const [projectWindowMode, setProjectWindowMode] = useState(false);
    const [projectDialog, setProjectDialogState] = useState<ProjectDialog | null>(null);
    const setProjectDialog = (next: ProjectDialog | null) => {
      dialogs.push(next);
      setProjectDialogState(next);
    };
    const scope = {
      workspace: projects.length > 0 ? { version: 1, activeProjectId: projects[0].id, projects } : null,
      currentProject: projects[0] ?? null,
      switching: false,
      windowWarning: options.warning ?? null,
      projects: operations,
      error: options.error ?? "",
    } as unknown as ProjectsWidgetProps["scope"];
    return (
      <ProjectsWidget
        scope={scope}
        projectsOpen={projectsOpen}
        setProjectsOpen={setProjectsOpen}
        projectWindowMode={projectWindowMode}
        setProjectWindowMode={setProjectWindowMode}
        projectDialog={projectDialog}
        setProjectDialog={setProjectDialog}
        command={vi.fn()}
        disabled={options.disabled ?? false}
        renderDialog={null}
      />
    );
  }
  page.render(<Host />);
  return { operations, dialogs };
}

describe("the projects popup", () => {
  it("shows the current project under Open Projects and the others under Recent Projects, with monograms and counts", () => {
    mount([testProject("p1", "Default", 1, 2), testProject("p2", "sales", 2, 1)]);
    expect($(".project-trigger").getAttribute("title")).toBe("Project: Default");
    expect($('section[aria-label="Open Projects"]').textContent).toContain("Default1 data source · 2 SQL files");
    const recent = $('section[aria-label="Recent Projects"]');
    expect(recent.querySelector(".project-monogram")?.textContent).toBe("SA");
    expect(recent.textContent).toContain("2 data sources · 1 SQL file");
  });

  it.each([
    ["while the workspace loads", "", "Opening project…"],
    ["once it could not be opened", "Projects could not be opened: The saved project workspace is invalid.", "No project open"],
  ])("names no project %s", (_when, error, name) => {
    mount([], { open: false, error });
    expect($(".project-name").textContent).toBe(name);
  });

  it.each([
    [1, { "New Project…": false, "Remove Project…": true }],
    [2, { "New Project…": false, "Remove Project…": false }],
    [100, { "New Project…": true, "Remove Project…": false }],
  ])("with %i projects", (count, disabled) => {
    mount(Array.from({ length: count }, (_, index) => testProject(`p${index}`, `Project ${index}`)));
    for (const [label, off] of Object.entries(disabled)) expect(button(label).disabled).toBe(off);
  });

  it("searches ignoring case, opens the first match with Enter, and says when nothing matches", async () => {
    const { operations } = mount([testProject("p1", "Default"), testProject("p2", "Sales"), testProject("p3", "Salaries")]);
    const search = $<HTMLInputElement>(".project-search");
    typeInto(search, "zzz");
    expect(page.container.textContent).toContain("No matching projects");
    typeInto(search, "SALA");
    expect(all(".project-row-name").map((name) => name.textContent)).toEqual(["Salaries"]);
    await act(async () => search.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(operations.select).toHaveBeenCalledWith("p3");
    expect($(".project-popup")).toBeNull();
  });

  it("moves focus over the enabled entries with the arrow keys, wrapping", () => {
    mount([testProject("p1", "Default")]);
    const popup = $(".project-popup");
    act(() => button("New Project…").focus());
    pressKey(popup, "ArrowUp");
    // Remove Project… is disabled with one project, so the last enabled entry is Rename Project….
    expect(document.activeElement?.textContent?.trim()).toBe("Rename Project…");
    pressKey(popup, "ArrowDown");
    expect(document.activeElement?.textContent?.trim()).toBe("New Project…");
    pressKey(popup, "End");
    expect(document.activeElement?.textContent?.trim()).toBe("Rename Project…");
    pressKey(popup, "Escape");
    expect($(".project-popup")).toBeNull();
    expect(document.activeElement).toBe($(".project-trigger"));
  });

  it("opens a dialog from its entry and a project in a new window from its row", async () => {
    const { operations, dialogs } = mount([testProject("p1", "Default"), testProject("p2", "Sales")]);
    await act(async () => $<HTMLButtonElement>('button[aria-label="Open project Sales in new window"]').click());
    expect(operations.openWindow).toHaveBeenCalledWith("p2");
    act(() => $<HTMLButtonElement>(".project-trigger").click());
    act(() => button("Manage Projects…").click());
    expect(dialogs).toEqual(["manage"]);
  });
});

describe("while the project is busy", () => {
  it("neither switches, creates, renames, removes nor opens projects", async () => {
    const { operations } = mount([testProject("p1", "Default"), testProject("p2", "Sales")], { disabled: true });
    expect($<HTMLButtonElement>(".project-trigger").disabled).toBe(true);
    const entries = all(".project-popup button");
    expect(entries.length).toBeGreaterThan(0);
    expect(entries.filter((entry) => !(entry as HTMLButtonElement).disabled).map((entry) => entry.getAttribute("aria-label") ?? entry.textContent)).toEqual([]);
    const search = $<HTMLInputElement>(".project-search");
    typeInto(search, "Sales");
    await act(async () => search.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(operations.select).not.toHaveBeenCalled();
    expect(operations.openWindow).not.toHaveBeenCalled();
  });
});

describe("the window warning", () => {
  it("offers to open the saved project here, to retry its window, or to dismiss", async () => {
    const { operations } = mount([testProject("p1", "Default"), testProject("p2", "Sales")], {
      open: false,
      warning: { projectId: "p2", message: "The window could not be created." },
    });
    const warning = $('[role="status"][aria-label="Project saved"]');
    expect(warning.textContent).toContain("“Sales” was saved.");
    expect(warning.textContent).toContain("The window could not be created.");
    await act(async () => button("Open saved project").click());
    expect(operations.select).toHaveBeenCalledWith("p2");
    await act(async () => button("Retry new window").click());
    expect(operations.openWindow).toHaveBeenCalledWith("p2");
    act(() => $<HTMLButtonElement>('button[aria-label="Dismiss project window warning"]').click());
    expect(operations.clearWindowWarning).toHaveBeenCalledWith("p2");
  });
});
