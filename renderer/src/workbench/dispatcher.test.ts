// @vitest-environment jsdom
// The dispatcher's rules as tables over the pure decision, then the shell: the facts it reads from the page and the
// window, and what it performs, reached the way keys and the native menubar reach it.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import type { AppContext } from "./appContext";
import { installCommandInput, type CommandInputHandlers } from "../ui/commandInput";
import type { CommandDecision, CommandInput, FocusFacts, TargetFacts, WindowFacts } from "./commandFacts";
import { commandsHeld, decideCommand, dispatchCommand, nextResultEntry } from "./dispatcher";
import type { DialogKind } from "./modal";

const IDLE: WindowFacts = {
  ready: true, projectsLocked: false, closing: false, dialogs: [], popup: null, foregroundExport: false,
  gridBusy: false, pageBusy: false, statementRunning: false, refreshing: false, connecting: false, connected: true,
  tabClosing: false, sourceSaving: false, projectBusy: false, projectCount: 2, hasProject: true,
  activeTab: { id: "t1", definition: false }, results: { output: false, visible: [0, 2, 3], selected: 2 },
  selectedSourceId: "s1", sessionSourceId: "s1", firstSourceId: "s1",
};

const NOWHERE: FocusFacts = { textField: false, inGrid: false, inExplorer: false };
const TARGETS = {
  editor: { inWorkbench: true, editableField: false, inChat: false, inResults: false, inEditor: true },
  field: { inWorkbench: true, editableField: true, inChat: false, inResults: false, inEditor: false },
  outsideField: { inWorkbench: false, editableField: true, inChat: false, inResults: false, inEditor: false },
  chat: { inWorkbench: true, editableField: true, inChat: true, inResults: false, inEditor: false },
  results: { inWorkbench: true, editableField: false, inChat: false, inResults: true, inEditor: false },
  button: { inWorkbench: true, editableField: false, inChat: false, inResults: false, inEditor: false },
} satisfies Record<string, TargetFacts>;
type Where = keyof typeof TARGETS;

/** How an id arrives: a key press, or the native menubar (a menu). */
const SOURCES = { keys: false, menubar: true } as const;

function input(id: string, where: Where = "editor", change: Partial<CommandInput> = {}): CommandInput {
  const focus = { ...NOWHERE, textField: where === "field" || where === "chat" };
  return { id, fromMenu: false, focusInMenu: false, target: TARGETS[where], focus, lastContent: null, ...change };
}

const action = (id: string, returnFocus = false): CommandDecision => ({ kind: "routed", returnFocus, route: { kind: "action", id } });
const ignored = (reason: string): CommandDecision => ({ kind: "ignored", reason } as CommandDecision);
const routedIgnored = (reason: string): CommandDecision => ({ kind: "routed", returnFocus: false, route: { kind: "ignored", reason } } as CommandDecision);

describe("open dialogs", () => {
  // Ids sampled from every menu, including the two faults seen from the native menubar.
  const IDS = ["run.statement", "file.backupDatabase", "tools.tableDesigner", "edit.copy", "edit.find", "file.newQuery", "navigate.findAction", "view.toggleTheme"];
  // Every kind but the symbol popups (their own table below); the record's type fails when a kind is added.
  const KINDS: Record<Exclude<DialogKind, "symbolPopup" | "usagesPopup">, true> = {
    about: true, preferences: true, rename: true, dataSources: true, backupRestore: true, ddlExport: true, schemaTool: true,
    queryAssistant: true, statementChooser: true, parameters: true, analyzeConfirmation: true, passwordPrompt: true,
    unsavedChanges: true, projectDialog: true, projectTransfer: true, goToLine: true, update: true, recovery: true,
    gettingStarted: true, diagnostics: true, aiSettings: true, completionSettings: true, actionFinder: true,
  };
  const ALL = Object.keys(KINDS) as DialogKind[];

  describe.each(ALL)("with %s open", (dialog) => {
    const facts = { ...IDLE, dialogs: [dialog] };
    it.each(Object.entries(SOURCES))("ignores every id by %s", (_, fromMenu) => {
      for (const id of IDS) expect(decideCommand(input(id, "editor", { fromMenu }), facts), id).toEqual(ignored("dialog open"));
    });
    it("still undoes in the focused field and asks to quit", () => {
      expect(decideCommand(input("edit.undo", "field"), facts)).toEqual({ kind: "fieldUndo", redo: false });
      expect(decideCommand(input("edit.redo", "field", { fromMenu: true }), facts)).toEqual({ kind: "fieldUndo", redo: true });
      expect(decideCommand(input("file.quit"), facts)).toEqual({ kind: "quit" });
    });
  });

  it("runs the same ids once nothing is open", () => {
    expect(decideCommand(input("run.statement", "editor", { fromMenu: true }), IDLE)).toEqual(action("run.statement"));
    expect(decideCommand(input("file.backupDatabase", "editor", { fromMenu: true }), IDLE)).toEqual({
      kind: "routed", returnFocus: false, route: { kind: "tool", tool: "backup", sourceId: "s1" },
    });
  });

  // Result tabs move and close under some dialogs; the rest hold the id later.
  it.each<[DialogKind, CommandDecision, CommandDecision]>([
    ["dataSources", ignored("dialog open"), ignored("dialog open")],
    ["rename", ignored("dialog open"), ignored("dialog open")],
    ["passwordPrompt", ignored("dialog open"), ignored("dialog open")],
    ["unsavedChanges", { kind: "selectResult", tabId: "t1", index: 3 }, ignored("dialog open")],
    ["projectDialog", { kind: "selectResult", tabId: "t1", index: 3 }, ignored("dialog open")],
    ["goToLine", { kind: "selectResult", tabId: "t1", index: 3 }, { kind: "closeResult", tabId: "t1", index: 2, closeMenu: false }],
    ["preferences", ignored("dialog open"), ignored("dialog open")],
  ])("with %s open, Next Tab and Close Tab in the results panel", (dialog, next, close) => {
    expect(decideCommand(input("navigate.nextTab", "results"), { ...IDLE, dialogs: [dialog] })).toEqual(next);
    expect(decideCommand(input("file.closeTab", "results"), { ...IDLE, dialogs: [dialog] })).toEqual(close);
  });

  it("holds what any of several open dialogs holds", () => {
    const facts = { ...IDLE, dialogs: ["goToLine", "dataSources"] as DialogKind[] };
    expect(decideCommand(input("navigate.nextTab", "results"), facts)).toEqual(ignored("dialog open"));
    expect(decideCommand(input("file.closeTab", "results"), facts)).toEqual(ignored("dialog open"));
  });
});

describe("popups", () => {
  it.each<[Partial<WindowFacts>, string, CommandDecision]>([
    [{ dialogs: ["usagesPopup"] }, "run.statement", ignored("popup open")],
    [{ dialogs: ["usagesPopup"] }, "file.closeTab", ignored("popup open")],
    [{ dialogs: ["usagesPopup"] }, "edit.copy", ignored("popup open")],
    [{ dialogs: ["symbolPopup"] }, "run.statement", ignored("popup open")],
    [{ dialogs: ["symbolPopup"] }, "file.closeTab", ignored("popup open")],
    [{ popup: { kind: "editorMenu" } }, "run.statement", action("run.statement")],
    [{ popup: { kind: "sourceMenu" } }, "file.newQuery", action("file.newQuery")],
    [{ popup: { kind: "resultMenu", tabId: "t2", index: 4 } }, "file.closeTab", { kind: "closeResult", tabId: "t2", index: 4, closeMenu: true }],
    [{ popup: { kind: "resultMenu", tabId: "t2", index: 4 } }, "file.newQuery", action("file.newQuery")],
  ])("%j: %s", (change, id, expected) => {
    expect(decideCommand(input(id), { ...IDLE, ...change })).toEqual(expected);
  });
});

describe("busy states", () => {
  it.each<[string, Partial<WindowFacts>, string, Where, CommandDecision]>([
    ["a grid operation", { gridBusy: true }, "run.cancel", "editor", { kind: "cancelGridOperation" }],
    ["a grid operation", { gridBusy: true }, "run.statement", "editor", ignored("busy")],
    ["a grid operation", { gridBusy: true }, "file.backupDatabase", "editor", ignored("busy")],
    ["a grid operation", { gridBusy: true }, "edit.copy", "editor", action("edit.copy")],
    ["a grid operation", { gridBusy: true }, "edit.selectAll", "editor", action("edit.selectAll")],
    ["a grid operation", { gridBusy: true }, "edit.copy", "button", ignored("busy")],
    ["a grid operation", { gridBusy: true }, "edit.paste", "editor", ignored("busy")],
    ["a page load", { pageBusy: true }, "run.cancel", "editor", { kind: "cancelGridOperation" }],
    ["a page load", { pageBusy: true }, "file.closeTab", "editor", ignored("busy")],
    ["a foreground export", { foregroundExport: true }, "file.quit", "editor", ignored("export running")],
    ["a foreground export", { foregroundExport: true }, "run.cancel", "editor", ignored("export running")],
    ["a foreground export", { foregroundExport: true }, "edit.undo", "field", { kind: "fieldUndo", redo: false }],
    ["a running statement", { statementRunning: true }, "run.cancel", "editor", action("run.cancel")],
    ["a running statement", { statementRunning: true }, "tools.refreshSchema", "editor", routedIgnored("unavailable")],
    ["a running statement", { statementRunning: true }, "tools.disconnect", "editor", routedIgnored("unavailable")],
    ["a running statement", { statementRunning: true }, "file.quit", "editor", { kind: "quit" }],
    ["a schema refresh", { refreshing: true }, "tools.refreshSchema", "editor", routedIgnored("unavailable")],
    ["a connection being made", { connecting: true }, "tools.disconnect", "editor", routedIgnored("unavailable")],
    ["a tab close", { tabClosing: true }, "file.newQuery", "editor", ignored("busy")],
    ["a data-source save", { sourceSaving: true }, "run.statement", "editor", ignored("busy")],
    ["a project operation", { projectsLocked: true }, "file.newQuery", "editor", ignored("not ready")],
    ["a project operation", { projectsLocked: true }, "file.quit", "editor", { kind: "quit" }],
    ["a window closing", { closing: true }, "view.toggleTheme", "editor", ignored("not ready")],
    ["projects not loaded", { ready: false }, "run.statement", "editor", ignored("not ready")],
    ["busy projects", { projectBusy: true }, "file.newProject", "editor", routedIgnored("unavailable")],
    ["busy projects", { projectBusy: true }, "file.importProject", "editor", routedIgnored("unavailable")],
    ["busy projects", { projectBusy: true }, "run.statement", "editor", action("run.statement")],
    ["nothing", {}, "run.cancel", "editor", routedIgnored("unavailable")],
    ["nothing", {}, "file.closeTab", "editor", action("file.closeTab")],
  ])("during %s: %s from the %s", (_, change, id, where, expected) => {
    for (const fromMenu of Object.values(SOURCES)) {
      expect(decideCommand(input(id, where, { fromMenu }), { ...IDLE, ...change })).toEqual(expected);
    }
  });

  it.each<[Partial<WindowFacts>, boolean]>([
    [{}, false],
    [{ gridBusy: true }, false],
    [{ statementRunning: true }, false],
    [{ dialogs: ["about"] }, true],
    [{ dialogs: ["symbolPopup"] }, true],
    [{ popup: { kind: "editorMenu" } }, false],
    [{ foregroundExport: true }, true],
    [{ tabClosing: true }, true],
    [{ sourceSaving: true }, true],
    [{ ready: false }, true],
    [{ projectsLocked: true }, true],
    [{ closing: true }, true],
  ])("keys are held with %j: %s", (change, held) => {
    expect(commandsHeld({ ...IDLE, ...change })).toBe(held);
  });
});

describe("where the target and the focus lie", () => {
  const grid: FocusFacts = { textField: false, inGrid: true, inExplorer: false };
  const gridField: FocusFacts = { textField: true, inGrid: true, inExplorer: false };
  const field: FocusFacts = { textField: true, inGrid: false, inExplorer: false };
  const explorer: FocusFacts = { textField: false, inGrid: false, inExplorer: true };
  const route = (r: unknown, returnFocus = false) => ({ kind: "routed", returnFocus, route: r });

  it.each<[string, CommandInput, Partial<WindowFacts>, unknown]>([
    ["undo outside the workbench", input("edit.undo", "outsideField"), {}, ignored("outside workbench")],
    ["undo on a button", input("edit.undo", "button"), {}, routedIgnored("not in editor")],
    ["undo in the editor", input("edit.undo"), {}, action("edit.undo")],
    ["run in the chat", input("run.statement", "chat"), {}, { kind: "submitChat" }],
    ["run all in the chat", input("run.all", "chat"), {}, ignored("in chat")],
    ["format in the chat", input("code.format", "chat"), {}, ignored("in chat")],
    ["find in the chat", input("edit.find", "chat"), {}, ignored("in chat")],
    ["a new console from the chat", input("file.newQuery", "chat"), {}, action("file.newQuery")],
    ["next tab in the results", input("navigate.nextTab", "results"), {}, { kind: "selectResult", tabId: "t1", index: 3 }],
    ["previous tab in the results", input("navigate.previousTab", "results"), {}, { kind: "selectResult", tabId: "t1", index: 0 }],
    ["next tab in the editor", input("navigate.nextTab"), {}, action("navigate.nextTab")],
    ["close tab on the output view", input("file.closeTab", "results"), { results: { output: true, visible: [0], selected: 0 } }, ignored("output shown")],
    ["close tab on a result", input("file.closeTab", "results"), {}, { kind: "closeResult", tabId: "t1", index: 2, closeMenu: false }],
    ["copy in a plain field", input("edit.copy", "field", { focus: field }), {}, route({ kind: "fieldClipboard", id: "edit.copy" })],
    ["copy in a grid's field", input("edit.copy", "field", { focus: gridField }), {}, route({ kind: "grid", command: "edit.copy", draftOtherwise: false })],
    ["cut in a grid's field", input("edit.cut", "field", { focus: gridField }), {}, route({ kind: "fieldClipboard", id: "edit.cut" })],
    ["copy from a menu, back in a field", input("edit.copy", "button", { focusInMenu: true, lastContent: field }), {}, route({ kind: "fieldClipboard", id: "edit.copy" }, true)],
    ["copy from the menubar, back in the grid", input("edit.copy", "button", { fromMenu: true, lastContent: grid }), {}, route({ kind: "grid", command: "edit.copy", draftOtherwise: false }, true)],
    ["copy by key, focus in the explorer", input("edit.copy", "button", { focus: explorer, lastContent: grid }), {}, route({ kind: "explorer", command: "edit.copy" })],
    ["run in the grid", input("run.statement", "button", { focus: grid }), {}, route({ kind: "grid", command: "submit", draftOtherwise: false })],
    ["submit anywhere", input("grid.submit"), {}, route({ kind: "grid", command: "submit", draftOtherwise: true })],
    ["paste in a definition", input("edit.paste"), { activeTab: { id: "t1", definition: true } }, routedIgnored("definition tab")],
    ["copy in a definition", input("edit.copy"), { activeTab: { id: "t1", definition: true } }, action("edit.copy")],
    ["the data-source menu in a definition", input("tools.chooseSource"), { activeTab: { id: "t1", definition: true } }, routedIgnored("unavailable")],
    ["Go to Line without a tab", input("navigate.gotoLine"), { activeTab: null }, routedIgnored("unavailable")],
    ["removing the only project", input("file.removeProject"), { projectCount: 1 }, routedIgnored("unavailable")],
    ["a tool on the console's source", input("file.exportDdl"), { selectedSourceId: null, sessionSourceId: "s2" }, route({ kind: "tool", tool: "ddlExport", sourceId: "s2" })],
    ["a tool without a source", input("tools.serverActivity"), { selectedSourceId: null, sessionSourceId: null }, routedIgnored("unavailable")],
    ["compare without a source", input("tools.compareSchemas"), { selectedSourceId: null, sessionSourceId: null, firstSourceId: "s3" }, route({ kind: "tool", tool: "compareSchemas", sourceId: "s3" })],
    ["refresh without source or connection", input("tools.refreshSchema"), { selectedSourceId: null, connected: false }, routedIgnored("unavailable")],
  ])("%s", (_, command, change, expected) => {
    expect(decideCommand(command, { ...IDLE, ...change })).toEqual(expected);
  });

  it.each<[Partial<WindowFacts["results"]>, 1 | -1, number | null]>([
    [{ output: true }, 1, 0],
    [{ output: true }, -1, 3],
    [{ selected: 3 }, 1, null],
    [{ selected: 0 }, -1, null],
    [{ visible: [], output: true, selected: null }, 1, null],
  ])("result tabs move from %j by %i to %s", (change, step, expected) => {
    expect(nextResultEntry({ ...IDLE.results, ...change }, step)).toBe(expected);
  });
});

// The shell: the page and a window made of the members the dispatcher reads, idle unless a case says otherwise.
type Change = { [group: string]: Record<string, unknown> };

function fakeWindow(change: Change = {}) {
  const calls = {
    run: vi.fn(), openPgTool: vi.fn(), openSchemaTools: vi.fn(), copyText: vi.fn(async () => true), selectResult: vi.fn(),
    setStatusError: vi.fn(), closePopup: vi.fn(),
  };
  const workbench = document.querySelector<HTMLElement>(".workbench");
  const lastContent = { current: null as { element: HTMLElement } | null };
  const groups: Record<string, Record<string, unknown>> = {
    editor: { active: { id: "t1", sql: "select 1" }, editor: { current: null }, pendingClose: { current: false }, unsavedTab: null, cursor: { line: 1, column: 1 } },
    results: {
      gridBusy: false, pageBusy: false, foregroundResultExports: { current: new Set() }, outputSelected: false,
      visibleResults: [{ index: 0 }, { index: 1 }], selectedResult: { index: 0 },
    },
    sources: { sourceMutation: { current: false }, sourceSaving: false, selectedSourceId: "s1", profiles: [{ id: "s1" }] },
    sessions: { databaseSession: { running: null, refreshing: false, connecting: false, connection: {} }, profileId: "s1" },
    projects: { closingRef: { current: false } },
    dialogs: { modal: null, popup: null, popupRef: { current: null }, setStatusError: calls.setStatusError, closePopup: calls.closePopup },
    layout: { navigationInteraction: { current: 0 }, lastContentFocus: lastContent, workbench: { current: workbench } },
  };
  for (const [group, values] of Object.entries(change)) Object.assign(groups[group], values);
  const app = {
    workspace: groups,
    projectScope: {
      ready: true, projects: { locked: false }, projectBusy: false, workspace: { projects: [{}] }, currentProject: {},
      navigation: { state: { symbolPopup: null, usagesPopup: null } },
    },
    queryActions: { run: calls.run },
    databaseTools: { openPgTool: calls.openPgTool, openSchemaTools: calls.openSchemaTools },
    resultActions: { selectResult: calls.selectResult },
    copyText: calls.copyText,
  } as unknown as AppContext;
  return { app, calls, lastContent };
}

describe("dispatchCommand", () => {
  let shell: FakeShell | null = null;
  let remove: (() => void) | null = null;
  afterEach(() => {
    remove?.();
    shell?.uninstall();
    remove = shell = null;
    document.body.innerHTML = "";
    vi.restoreAllMocks();
  });

  /** The window's inputs wired as the workbench wires them: keys and the native menubar reach `dispatchCommand`. */
  function wire(app: AppContext) {
    shell = installFakeShell();
    const handlers: { current: CommandInputHandlers } = {
      current: {
        command: (id, source) => dispatchCommand(id, source === "native", app),
        onEscape: () => undefined,
        blocked: () => false,
        onError: () => undefined,
      },
    };
    remove = installCommandInput(document.querySelector<HTMLElement>(".workbench")!, handlers);
    return shell;
  }

  function page(html: string) {
    document.body.innerHTML = `<div class="workbench">${html}</div>`;
  }

  it("runs nothing from the menubar's Execute Statement while the Data Sources dialog is open", () => {
    page(`<div class="cm-editor"><div id="editor" tabindex="0"></div></div>`);
    document.getElementById("editor")!.focus();
    const open = fakeWindow({ dialogs: { modal: { kind: "dataSources", under: null } } });
    wire(open.app).emit("menu-action", "run.statement");
    expect(open.calls.run).not.toHaveBeenCalled();
    remove?.();
    shell?.uninstall();

    const idle = fakeWindow();
    wire(idle.app).emit("menu-action", "run.statement");
    expect(idle.calls.run).toHaveBeenCalledWith("statement");
  });

  it.each<[string, unknown]>([
    ["the password prompt", { kind: "passwordPrompt", prompt: { sourceId: "s1", kind: "connect", error: "" }, under: null }],
    ["the password prompt over the query assistant", { kind: "passwordPrompt", prompt: { sourceId: "s1", kind: "assistant", error: "" }, under: { kind: "queryAssistant", context: {} } }],
    ["the Data Sources dialog over the table designer", { kind: "dataSources", under: { kind: "schemaTool", request: { kind: "design", sourceId: "s1" } } }],
  ])("runs nothing from the menubar or the keys while the slot holds %s", (_name, modal) => {
    page(`<div class="cm-editor"><div id="editor" tabindex="0"></div></div>`);
    document.getElementById("editor")!.focus();
    const covered = fakeWindow({ dialogs: { modal } });
    const input = wire(covered.app);
    input.emit("menu-action", "run.statement");
    input.emit("menu-action", "file.backupDatabase");
    expect(covered.calls.run).not.toHaveBeenCalled();
    expect(covered.calls.openPgTool).not.toHaveBeenCalled();
  });

  it("runs the menubar's ids beside the shortcuts popover and the projects popup, leaving them open", () => {
    page(`<div class="cm-editor"><div id="editor" tabindex="0"></div></div>`);
    document.getElementById("editor")!.focus();
    for (const kind of ["shortcuts", "projects"]) {
      const beside = fakeWindow({ dialogs: { popup: { kind }, popupRef: { current: { kind } } } });
      wire(beside.app).emit("menu-action", "run.statement");
      expect(beside.calls.run).toHaveBeenCalledWith("statement");
      expect(beside.calls.closePopup).not.toHaveBeenCalled();
      remove?.();
      shell?.uninstall();
    }
    const menu = fakeWindow({ dialogs: { popup: { kind: "sourceMenu" }, popupRef: { current: { kind: "sourceMenu" } } } });
    wire(menu.app).emit("menu-action", "run.statement");
    expect(menu.calls.closePopup).toHaveBeenCalledWith("sourceMenu");
  });

  it("runs nothing from the menubar while the modal slot holds the action finder", () => {
    page(`<div class="cm-editor"><div id="editor" tabindex="0"></div></div>`);
    document.getElementById("editor")!.focus();
    const finder = fakeWindow({ dialogs: { modal: { kind: "actionFinder" } } });
    wire(finder.app).emit("menu-action", "run.statement");
    expect(finder.calls.run).not.toHaveBeenCalled();
  });

  it("mounts no second dialog from Back Up Database while the table designer is open", () => {
    page(`<button id="b">x</button>`);
    const designer = fakeWindow({ dialogs: { modal: { kind: "schemaTool", request: { kind: "design", sourceId: "s1" } } } });
    wire(designer.app).emit("menu-action", "file.backupDatabase");
    expect(designer.calls.openPgTool).not.toHaveBeenCalled();
    remove?.();
    shell?.uninstall();

    const idle = fakeWindow();
    wire(idle.app).emit("menu-action", "file.backupDatabase");
    expect(idle.calls.openPgTool).toHaveBeenCalledWith("backup", "s1");
  });

  it("undoes in the focused field with the page's own command", () => {
    page(`<input id="host" type="text" value="db.example">`);
    const host = document.getElementById("host") as HTMLInputElement;
    host.focus();
    const exec = vi.fn(() => true);
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    const { app } = fakeWindow({ dialogs: { modal: { kind: "dataSources", under: null } } });
    dispatchCommand("edit.undo", true, app);
    expect(exec).toHaveBeenCalledWith("undo");
    expect(document.activeElement).toBe(host);
  });

  it("copies a field's selection from a menu, back in the field it came from", async () => {
    page(`<input id="filter" type="text" value="orders_2024"><div role="menu"><button id="item">Copy</button></div>`);
    const filter = document.getElementById("filter") as HTMLInputElement;
    filter.setSelectionRange(7, 11);
    const { app, calls, lastContent } = fakeWindow();
    lastContent.current = { element: filter };
    document.getElementById("item")!.focus();
    dispatchCommand("edit.copy", true, app);
    await Promise.resolve();
    expect(document.activeElement).toBe(filter);
    expect([filter.selectionStart, filter.selectionEnd]).toEqual([7, 11]);
    expect(calls.copyText).toHaveBeenCalledWith("2024");
  });

  it("sends Execute typed in the AI chat to the chat's form", () => {
    page(`<div class="assistant-chat"><form class="assistant-form"><textarea id="ask"></textarea></form></div>`);
    document.getElementById("ask")!.focus();
    const submit = vi.spyOn(HTMLFormElement.prototype, "requestSubmit").mockImplementation(() => undefined);
    const { app, calls } = fakeWindow();
    dispatchCommand("run.statement", false, app);
    expect(submit).toHaveBeenCalledTimes(1);
    expect(calls.run).not.toHaveBeenCalled();
  });

  it("moves through the result tabs and focuses the chosen one", async () => {
    page(`<div class="results-panel"><button id="result-tab-t1-0">R1</button><button id="result-tab-t1-1">R2</button></div>`);
    document.getElementById("result-tab-t1-0")!.focus();
    const { app, calls } = fakeWindow();
    dispatchCommand("navigate.nextTab", false, app);
    expect(calls.selectResult).toHaveBeenCalledWith("t1", 1);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(document.activeElement?.id).toBe("result-tab-t1-1");
  });
});
