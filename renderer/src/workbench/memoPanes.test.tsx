// @vitest-environment jsdom
// The panes' memoised views, rendered from the narrow props their hosts pick: after a render that changes nothing
// they read (a typed key) and then a change they do read, each shows the new state and acts through the latest
// window actions.
import { act, type ComponentProps, type ReactElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { Explorer } from "./ExplorerPanel";
import { ActivityRegistry } from "../jobs/activityRegistry";
import { withTestRoot } from "../testing/reactRoot";
import type { QueryResult } from "../records/queryResult";
import { NavigatorMenu, QueryHistoryView } from "./Navigator";
import { Results, Tree } from "./ServicesDock";
import { StatusBarView } from "./StatusBar";
import { TitleBarView } from "./TitleBar";
import { WindowActionsContext, type WindowActions } from "./windowActions";

const page = withTestRoot();
const noop = () => undefined;

/** The window's actions, one record per case: a case that swaps `command` checks the view calls the new one. */
function actionsWith(command: WindowActions["command"]): WindowActions {
  return { command, menuAction: noop, runFinderAction: noop, nextQuery: noop, copyText: vi.fn(), readText: vi.fn() } as unknown as WindowActions;
}

// Values that stay the same object between renders, as the hosts keep them.
const projectOf = (() => {
  const made = new Map<string, object>();
  return (name: string) => made.get(name) ?? made.set(name, { id: name, name, dataSources: [], tabs: [] }).get(name)!;
})();
const projectOperations = { select: vi.fn(), openWindow: vi.fn(), clearWindowWarning: vi.fn() };
const registry = new ActivityRegistry();
const setters = { setProjectsOpen: noop, setProjectWindowMode: noop, setProjectDialog: noop, setTheme: noop };
const none = {};
const noRows: string[] = [];

interface State {
  command: WindowActions["command"];
  title: ComponentProps<typeof TitleBarView>;
  history: ComponentProps<typeof QueryHistoryView>;
  menu: ComponentProps<typeof NavigatorMenu>;
  explorer: ComponentProps<typeof Explorer>;
  tree: ComponentProps<typeof Tree>;
  results: ComponentProps<typeof Results>;
  status: ComponentProps<typeof StatusBarView>;
}

const rows = { command: "SELECT", columns: [], rows: [], rowCount: 1 };
const twoResults = { statements: [rows, { ...rows }], durationMs: 4, notices: [] } as unknown as QueryResult;

function initial(): State {
  return {
    command: vi.fn(),
    title: {
      groups: [],
      projects: { workspace: null, currentProject: projectOf("Default") as never, switching: false, windowWarning: null, projects: projectOperations as never, error: "" },
      projectsGroup: { projectsOpen: false, projectWindowMode: false, projectDialog: null, ...setters },
      projectsDisabled: false,
      renderProjectDialog: null,
      showSidebar: true,
      paneNavigationDisabled: false,
      rightPanel: "ai",
      theme: "light",
      setTheme: setters.setTheme,
      availableVersion: null,
      openUpdates: noop,
    },
    history: { history: [], projectName: "Default", navigatorMenu: null, onHide: vi.fn(), onOpen: vi.fn() },
    menu: { sidebar: "database", busy: false, disabled: false },
    explorer: {
      projectId: "Default", projectName: "Default", navigatorMenu: null, dataSources: [], connection: null, connectedProfileId: null,
      consoleCatalog: null, catalogs: none, catalogLoading: none, loadingSources: noRows, reveal: null, loadCatalogDetails: noop,
      loadSource: noop, displayedSourceId: null, errors: none, busy: false, refreshing: false, restoreBlocked: false, canHide: true,
      actions: { query: vi.fn() } as never,
    },
    tree: {
      entries: [{ id: "t1", name: "Console A", sourceId: null, sourceName: "No data source", duration: 4, running: false, error: false }],
      activeTabId: "t1", queryRunning: false, registry, activityViewRequest: 0, onSelectConsole: vi.fn(), onStop: noop, onNewConsole: noop,
    },
    results: {
      tabId: "t1", result: twoResults, error: null, lastRunSql: "select 1", items: twoResults.statements.map((statement, index) => ({ statement, index })),
      titles: { 0: "Result 1", 1: "Result 2" }, pinned: [], resultIds: {}, retained: [], selected: 0, output: false, running: false,
      busy: false, hasSource: true, canRunFirstQuery: true, coldRecipe: null, renderStatement: () => null, onSelect: vi.fn(),
      onCloseResult: noop, onResultMenu: noop, onExportCsv: noop, onRunFirstQuery: noop, onAddDataSource: noop, onLoadPinned: noop,
      onOpenOriginalSql: noop,
    },
    status: { resultsVisible: false, paneNavigationDisabled: false, connection: null, tunnel: null, message: "", catalog: "No catalog" },
  };
}

const views = {
  TitleBar: (state: State) => <TitleBarView {...state.title} />,
  QueryHistory: (state: State) => <QueryHistoryView {...state.history} navigatorMenu={<NavigatorMenu {...state.menu} />} />,
  Explorer: (state: State) => <Explorer {...state.explorer} />,
  ServicesTree: (state: State) => <Tree {...state.tree} />,
  Results: (state: State) => <Results {...state.results} />,
  StatusBar: (state: State) => <StatusBarView {...state.status} />,
};

const button = (label: string) => page.$<HTMLButtonElement>(`button[aria-label="${label}"]`);
const buttonWithText = (text: string) => [...page.container.querySelectorAll("button")].find((element) => element.textContent === text)!;
const click = (element: Element) => act(() => element.dispatchEvent(new MouseEvent("click", { bubbles: true })));

interface Case {
  name: string;
  view: keyof typeof views;
  start?(state: State): void;
  /** Changes what the view reads (a new object for the part changed, as a host makes it). */
  change(state: State): void;
  /** Checks the view against the changed state (the old one must fail it). */
  check(state: State): void;
}

const cases: Case[] = [
  {
    name: "explorer toggle follows pane navigation being blocked",
    view: "TitleBar",
    change: (s) => void (s.title = { ...s.title, paneNavigationDisabled: true }),
    check: (s) => expect(button("Explorer").disabled).toBe(s.title.paneNavigationDisabled),
  },
  {
    name: "AI chat toggle follows the right pane",
    view: "TitleBar",
    change: (s) => void (s.title = { ...s.title, rightPanel: "files" }),
    check: (s) => expect(button("AI chat").getAttribute("aria-pressed")).toBe(String(s.title.rightPanel === "ai")),
  },
  {
    name: "theme button follows the theme",
    view: "TitleBar",
    change: (s) => void (s.title = { ...s.title, theme: "dark" }),
    check: (s) => expect(button(`Switch to ${s.title.theme === "dark" ? "light" : "dark"} theme`)).not.toBeNull(),
  },
  {
    name: "title bar buttons call the latest command",
    view: "TitleBar",
    change: (s) => void (s.command = vi.fn()),
    check: (s) => {
      click(button("Find Action"));
      expect(s.command).toHaveBeenCalledWith("navigate.findAction", false);
    },
  },
  {
    name: "projects trigger shows the current project",
    view: "TitleBar",
    change: (s) => void (s.title = { ...s.title, projects: { ...s.title.projects, currentProject: projectOf("Sales") as never } }),
    check: (s) => expect(button("Projects").title).toBe(`Project: ${(s.title.projects.currentProject as { name: string }).name}`),
  },
  {
    name: "projects trigger is locked while the project is busy",
    view: "TitleBar",
    change: (s) => void (s.title = { ...s.title, projectsDisabled: true }),
    check: (s) => expect(button("Projects").disabled).toBe(s.title.projectsDisabled),
  },
  {
    name: "projects popup follows being opened",
    view: "TitleBar",
    change: (s) => void (s.title = { ...s.title, projectsGroup: { ...s.title.projectsGroup, projectsOpen: true } }),
    check: (s) => expect(page.$(".project-popup") !== null).toBe(s.title.projectsGroup.projectsOpen),
  },
  {
    name: "projects popup calls the latest command",
    view: "TitleBar",
    start: (s) => void (s.title = { ...s.title, projectsGroup: { ...s.title.projectsGroup, projectsOpen: true } }),
    change: (s) => void (s.command = vi.fn()),
    check: (s) => {
      click(buttonWithText("Import Project…"));
      expect(s.command).toHaveBeenCalledWith("file.importProject", true);
    },
  },
  {
    name: "explorer view chooser follows the sidebar view",
    view: "QueryHistory",
    change: (s) => void (s.menu = { ...s.menu, sidebar: "history" }),
    check: (s) => expect(page.$(".navigator-title")?.textContent).toBe(s.menu.sidebar === "database" ? "Database Explorer" : "Query History"),
  },
  {
    name: "explorer view chooser calls the latest command",
    view: "QueryHistory",
    change: (s) => void (s.command = vi.fn()),
    check: (s) => {
      click(button("Choose explorer view"));
      const item = [...page.container.querySelectorAll<HTMLElement>('[role="menuitemcheckbox"], [role="menuitem"]')].find((element) =>
        element.textContent?.includes("Query History"),
      );
      click(item!);
      expect(s.command).toHaveBeenCalledWith("view.history", true);
    },
  },
  {
    name: "query history shows a new entry and opens it",
    view: "QueryHistory",
    change: (s) => void (s.history = { ...s.history, history: [{ sql: "select 42", time: "2026-12-15T10:00:00Z", duration: 3 }] }),
    check: (s) => {
      const entry = page.$<HTMLButtonElement>(".history-entry");
      expect(entry !== null).toBe(s.history.history.length > 0);
      click(entry!);
      expect(s.history.onOpen).toHaveBeenCalledWith("select 42");
    },
  },
  {
    name: "explorer buttons follow the window being busy",
    view: "Explorer",
    change: (s) => void (s.explorer = { ...s.explorer, busy: true }),
    check: (s) => expect(button("Data source properties").disabled).toBe(s.explorer.busy),
  },
  {
    name: "explorer refresh spins while the schema refreshes",
    view: "Explorer",
    change: (s) => void (s.explorer = { ...s.explorer, refreshing: true }),
    check: (s) => expect(button("Refresh schema").querySelector("svg")?.classList.contains("explorer-spinner") ?? false).toBe(s.explorer.refreshing),
  },
  {
    name: "services tree shows a renamed console",
    view: "ServicesTree",
    change: (s) => void (s.tree = { ...s.tree, entries: [{ ...s.tree.entries[0], name: "Console B" }] }),
    check: (s) => expect(page.container.textContent).toContain(s.tree.entries[0].name),
  },
  {
    name: "services tree selects through the latest handler",
    view: "ServicesTree",
    change: (s) => void (s.tree = { ...s.tree, onSelectConsole: vi.fn() }),
    check: (s) => {
      const row = [...page.container.querySelectorAll<HTMLElement>("[data-key]")].find((element) => element.textContent?.includes("Console A"));
      click(row!);
      expect(s.tree.onSelectConsole).toHaveBeenCalledWith("t1");
    },
  },
  {
    name: "result tabs show a result's new title",
    view: "Results",
    change: (s) => void (s.results = { ...s.results, titles: { ...s.results.titles, 1: "Totals" } }),
    check: (s) => expect(button("Totals") !== null).toBe(s.results.titles[1] === "Totals"),
  },
  {
    name: "result tabs select through the latest handler",
    view: "Results",
    change: (s) => void (s.results = { ...s.results, onSelect: vi.fn() }),
    check: (s) => {
      click(page.$<HTMLElement>('.result-tabs [role="tab"]'));
      expect(s.results.onSelect).toHaveBeenCalledWith(null);
    },
  },
  {
    name: "first-query button follows whether the console can run",
    view: "Results",
    start: (s) => void (s.results = { ...s.results, result: null, lastRunSql: null, items: [], output: true }),
    change: (s) => void (s.results = { ...s.results, canRunFirstQuery: false }),
    check: (s) => expect(buttonWithText("Run first query")?.disabled).toBe(!s.results.canRunFirstQuery),
  },
  {
    name: "services toggle follows pane navigation being blocked",
    view: "StatusBar",
    change: (s) => void (s.status = { ...s.status, paneNavigationDisabled: true }),
    check: (s) => expect(button("Services").disabled).toBe(s.status.paneNavigationDisabled),
  },
  {
    name: "services toggle calls the latest command",
    view: "StatusBar",
    change: (s) => void (s.command = vi.fn()),
    check: (s) => {
      click(button("Services"));
      expect(s.command).toHaveBeenCalledWith("view.toggleResults", false);
    },
  },
  {
    name: "status line shows a new message",
    view: "StatusBar",
    change: (s) => void (s.status = { ...s.status, message: "Project could not be saved: disk full" }),
    check: (s) => expect(page.$('[role="alert"]')?.textContent ?? "").toBe(s.status.message),
  },
];

/** The view inside the window's actions, as the workbench provides them; the actions keep their identity per command. */
function inWindow(state: State, actions: WindowActions, view: (state: State) => ReactElement) {
  return <WindowActionsContext.Provider value={actions}>{view(state)}</WindowActionsContext.Provider>;
}

describe("memoised pane views after a change they read", () => {
  it.each(cases)("$view: $name", ({ view, start, change, check }) => {
    const state = initial();
    start?.(state);
    // The window's actions call the latest command, as its latest-methods record does.
    const latest = { command: state.command };
    const actions = actionsWith((id, fromMenu) => latest.command(id, fromMenu));
    page.render(inWindow(state, actions, views[view]));
    // A render with the same props (a key typed in the editor), then the change.
    page.render(inWindow({ ...state }, actions, views[view]));
    change(state);
    latest.command = state.command;
    page.render(inWindow(state, actions, views[view]));
    check(state);
  });
});
