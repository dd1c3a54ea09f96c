// @vitest-environment jsdom
// The start's cover and the restored project under React's own scheduling (no act(), which would batch what the
// window does not): every commit either keeps the cover or shows the stored project, never the state before it.
import { useLayoutEffect, useState, useSyncExternalStore } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { CommandResult } from "../bridge/callCommand";
import type { ProjectWorkspace } from "../records/workspaceRecords";
import { testProject } from "./testProjects";
import { WorkspaceController, type WorkspaceCommands } from "./workspaceController";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

const ok = (value: unknown): Promise<CommandResult<unknown>> => Promise.resolve({ ok: true, value });
const stored = { ...testProject("p", "Stored", 0, 1), tabs: [{ id: "t", name: "Orders", sql: "", savedSql: "" }], activeTabId: "t" };
const other = { ...testProject("q", "Other", 0, 1), tabs: [{ id: "u", name: "Invoices", sql: "", savedSql: "" }], activeTabId: "u" };
let workspace = { version: 1, activeProjectId: "p", projects: [stored, other] };
const commands = {
  loadWorkspace: () => ok(workspace),
  saveWorkspace: () => ok(workspace),
  switchProject: (id: string) => {
    workspace = { ...workspace, activeProjectId: id };
    return ok(workspace);
  },
} as unknown as WorkspaceCommands;

const cleanups: Array<() => void> = [];
afterEach(() => {
  for (const cleanup of cleanups.splice(0)) cleanup();
  workspace = { version: 1, activeProjectId: "p", projects: [stored, other] };
});

/** A window whose tab list is React state set by the restore, as the workbench's is; answers what each commit showed. */
function mount(inOneRender: boolean) {
  const restore = { current: (_project: ProjectWorkspace) => undefined as void };
  const controller = new WorkspaceController(commands, {
    snapshot: () => null,
    restore: (project) => restore.current(project),
    closeWindow: async () => undefined,
    ...(inOneRender ? { together: (apply: () => void) => flushSync(apply) } : {}),
  });
  const shown: string[] = [];
  function Window() {
    const view = useSyncExternalStore(controller.subscribe, controller.getView);
    const [tab, setTab] = useState("Query 1");
    restore.current = (project) => setTab(project.tabs[0].name);
    const covered = !view.ready || view.switching;
    useLayoutEffect(() => {
      if (shown.at(-1) !== (covered ? "cover" : tab)) shown.push(covered ? "cover" : tab);
    });
    return null;
  }
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  cleanups.push(() => {
    flushSync(() => root.unmount());
    container.remove();
  });
  root.render(<Window />);
  return { controller, shown };
}

const settled = () => new Promise((done) => setTimeout(done, 50));

describe("the start's cover", () => {
  it.each([
    ["the restore and the view change in one render", true, ["cover", "Orders"]],
    ["the view change alone rendered first", false, ["cover", "Query 1", "Orders"]],
  ])("%s", async (_name, inOneRender, expected) => {
    const window = mount(inOneRender);
    await settled();
    void window.controller.start();
    await settled();
    expect(window.shown).toEqual(expected);
  });

  it("lifts the switching cover over the project switched to", async () => {
    const window = mount(true);
    await settled();
    void window.controller.start();
    await settled();
    await window.controller.select("q");
    await settled();
    expect(window.shown).toEqual(["cover", "Orders", "cover", "Invoices"]);
  });
});
