// @vitest-environment jsdom
// The window's first workspace load: taken from the call the bridge sent as the document started, and, when its reply
// is already in, the project applied by the first render's own task so that no frame of the cover comes before it.
import { useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StartCall } from "../bridge/shell";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { testProject } from "./testProjects";
import { WorkspaceController, type WorkspaceCommands } from "./workspaceController";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

const stored = { ...testProject("p", "Stored", 0, 1), tabs: [{ id: "t", name: "Orders", sql: "", savedSql: "" }], activeTabId: "t" };
const workspace = { version: 1, activeProjectId: "p", projects: [stored] };

let fake: FakeShell;
beforeEach(() => {
  vi.resetModules();
  fake = installFakeShell();
  fake.handle("load_workspace", () => workspace);
});
afterEach(() => fake.uninstall());

/** A start call as the bridge keeps it: its answer, whether that answer is in, and a successful one's value. */
async function startCall(answer: Promise<unknown>): Promise<StartCall> {
  const call: { answer: Promise<unknown>; answered: boolean; settled?: { value: unknown } } = { answer, answered: false };
  answer.then(
    (value) => void Object.assign(call, { answered: true, settled: { value } }),
    () => void (call.answered = true),
  );
  await Promise.resolve();
  return call;
}

function offerStartCall(call: StartCall | undefined) {
  const taken: string[] = [];
  const shell = (window as unknown as { __SORVEL_SHELL__: Record<string, unknown> }).__SORVEL_SHELL__;
  shell.takeStartCall = (command: string) => {
    taken.push(command);
    return call;
  };
  return taken;
}

describe("the first workspace load", () => {
  it.each([
    ["the bridge's call, answered", () => startCall(Promise.resolve(workspace)), { ok: true, value: workspace }, true, 0],
    ["the bridge's call, refused", () => startCall(Promise.reject({ message: "Unreadable." })), { ok: false, error: { message: "Unreadable." } }, true, 0],
    ["the bridge's call, still waiting", async () => ({ answer: new Promise(() => undefined), answered: false }), null, false, 0],
    ["no call from the bridge", async () => undefined, { ok: true, value: workspace }, false, 1],
  ])("%s", async (_name, makeCall, expected, answered, sentByPage) => {
    const taken = offerStartCall(await makeCall());
    const { startWorkspaceLoad, takeWorkspaceLoad, workspaceLoadAnswered, workspaceLoadValue } = await import("./earlyLoad");
    startWorkspaceLoad();
    startWorkspaceLoad();
    expect(taken).toEqual(["load_workspace"]);
    expect(workspaceLoadAnswered()).toBe(answered);
    expect(fake.callsOf("load_workspace")).toHaveLength(sentByPage);
    // A value in hand only for a reply that was in and succeeded, and only until the load is taken.
    expect(workspaceLoadValue()).toEqual(answered && expected?.ok ? { value: workspace } : undefined);
    const load = takeWorkspaceLoad();
    expect(workspaceLoadValue()).toBeUndefined();
    expect(takeWorkspaceLoad()).toBeNull();
    if (expected) await expect(load).resolves.toEqual(expected);
  });

  it("a reply that comes in after the page's script ran is still in hand for the first render", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const call = await startCall(new Promise((resolve) => (answer = resolve)));
    offerStartCall(call);
    const { startWorkspaceLoad, takeWorkspaceLoad, workspaceLoadAnswered, workspaceLoadValue } = await import("./earlyLoad");
    startWorkspaceLoad();
    expect(workspaceLoadAnswered()).toBe(false);
    expect(workspaceLoadValue()).toBeUndefined();
    answer(workspace);
    await Promise.resolve();
    expect(workspaceLoadAnswered()).toBe(true);
    expect(workspaceLoadValue()).toEqual({ value: workspace });
    const load = takeWorkspaceLoad();
    expect(workspaceLoadValue()).toBeUndefined();
    await expect(load).resolves.toEqual({ ok: true, value: workspace });
  });

  it("a refusal that comes in after the page's script ran gives the first render no value", async () => {
    let refuse: (error: unknown) => void = () => undefined;
    const call = await startCall(new Promise((_resolve, reject) => (refuse = reject)));
    offerStartCall(call);
    const { startWorkspaceLoad, takeWorkspaceLoad, workspaceLoadAnswered, workspaceLoadValue } = await import("./earlyLoad");
    startWorkspaceLoad();
    refuse({ message: "Unreadable." });
    for (let i = 0; i < 3; i += 1) await Promise.resolve();
    expect(workspaceLoadAnswered()).toBe(true);
    expect(workspaceLoadValue()).toBeUndefined();
    await expect(takeWorkspaceLoad()).resolves.toEqual({ ok: false, error: { message: "Unreadable." } });
  });

  it("with its value in hand, the first commit is the project's and the cover never mounts", async () => {
    const { startWorkspaceLoad, takeWorkspaceLoad, workspaceLoadValue } = await import("./earlyLoad");
    offerStartCall(await startCall(Promise.resolve(workspace)));
    startWorkspaceLoad();
    const controller = new WorkspaceController({} as WorkspaceCommands, {
      snapshot: () => null,
      restore: (project) => restore.current(project.tabs[0].name),
      closeWindow: async () => undefined,
      together: (apply) => flushSync(apply),
    });
    const restore = { current: (_tab: string) => undefined as void };
    const shown: string[] = [];
    const rendered: string[] = [];
    function Child({ tab }: { tab: string }) {
      rendered.push(tab);
      return null;
    }
    function Window() {
      const view = useSyncExternalStore(controller.subscribe, controller.getView);
      const [tab, setTab] = useState("Query 1");
      restore.current = setTab;
      const early = workspaceLoadValue();
      if (early) controller.startWith(early.value);
      useEffect(() => void controller.start(takeWorkspaceLoad()), []);
      useLayoutEffect(() => void shown.push(view.ready ? tab : "cover"));
      return <Child tab={view.ready ? tab : "cover"} />;
    }
    const container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    flushSync(() => root.render(<Window />));
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(shown).toEqual(["Orders"]);
    expect(rendered).toEqual(["Orders"]);
    flushSync(() => root.unmount());
    container.remove();
  });

  it("with its answer in, the first render's task commits the cover and then the project, with no task between", async () => {
    const { startWorkspaceLoad, takeWorkspaceLoad, workspaceLoadAnswered } = await import("./earlyLoad");
    offerStartCall(await startCall(Promise.resolve(workspace)));
    startWorkspaceLoad();
    expect(workspaceLoadAnswered()).toBe(true);
    const restore = { current: (_tab: string) => undefined as void };
    const controller = new WorkspaceController({} as WorkspaceCommands, {
      snapshot: () => null,
      restore: (project) => restore.current(project.tabs[0].name),
      closeWindow: async () => undefined,
      together: (apply) => flushSync(apply),
    });
    const shown: string[] = [];
    function Window() {
      const view = useSyncExternalStore(controller.subscribe, controller.getView);
      const [tab, setTab] = useState("Query 1");
      restore.current = setTab;
      useEffect(() => void controller.start(takeWorkspaceLoad()), []);
      useLayoutEffect(() => void shown.push(view.ready ? tab : "cover"));
      return null;
    }
    const container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    // Microtasks only: a task (and with it a frame) between the two commits would fail this.
    let between = false;
    setTimeout(() => (between = true), 0);
    flushSync(() => root.render(<Window />));
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(between).toBe(false);
    expect(shown).toEqual(["cover", "Orders"]);
    flushSync(() => root.unmount());
    container.remove();
  });
});
