// @vitest-environment jsdom
// The panes a typed key does not change skip its render; each must still show, and act on, the latest state.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { ActivityRegistry } from "../jobs/activityRegistry";
import { withTestRoot } from "../testing/reactRoot";
import type { WorkspaceTab } from "../workspace/tabState";
import type { AppContext } from "./appContext";
import { Navigator } from "./Navigator";
import { ServicesDock } from "./ServicesDock";
import { TitleBar } from "./TitleBar";

const page = withTestRoot();

interface State {
  busy: boolean;
  paneNavigationDisabled: boolean;
  sidebar: "database" | "history";
  rightPanel: "ai" | "files" | "structure" | null;
  theme: "dark" | "light";
  tabs: WorkspaceTab[];
  servicesTreeVisible: boolean;
  refreshing: boolean;
  command: AppContext["command"];
  addTab: (sql: string, sourceId?: string | null) => void;
  selectTab: (id: string) => void;
  selectResult: (tabId: string, index: number | null) => void;
  output: boolean;
  project: string;
  switching: boolean;
  projectsOpen: boolean;
}

const tab = (id: string, name: string, extra: Partial<WorkspaceTab> = {}): WorkspaceTab => ({ id, name, sql: "select 1", savedSql: "select 1", ...extra });
const result = { statements: [], durationMs: 4, notices: [] } as unknown as WorkspaceTab["result"];
const rows = { command: "SELECT", columns: [], rows: [], rowCount: 1 };
const twoResults = { statements: [rows, { ...rows }], durationMs: 4, notices: [] } as unknown as WorkspaceTab["result"];

const initial = (): State => ({
  busy: false,
  paneNavigationDisabled: false,
  sidebar: "database",
  rightPanel: "ai",
  theme: "light",
  tabs: [tab("t1", "Console A", { result })],
  servicesTreeVisible: true,
  refreshing: false,
  command: vi.fn(),
  addTab: vi.fn(),
  selectTab: vi.fn(),
  selectResult: vi.fn(),
  output: false,
  project: "Default",
  switching: false,
  projectsOpen: false,
});

// Values that stay the same object between renders, as the window's state groups keep them.
const projectOf = (() => {
  const made = new Map<string, object>();
  return (name: string) => made.get(name) ?? made.set(name, { id: name, name, dataSources: [], tabs: [] }).get(name)!;
})();
const kept = {
  projectOperations: { select: vi.fn(), openWindow: vi.fn(), clearWindowWarning: vi.fn() },
  activity: new ActivityRegistry(),
  sessions: new Map(),
  session: { id: "s1", busy: false, connection: null },
  profiles: [],
  schemaCache: {},
  sourceErrors: {},
  catalogLoading: {},
  loadingSources: [],
  gridSessions: new Map(),
  history: [],
  preferences: { defaultPageSize: 100, density: "compact" },
  setTheme: vi.fn(),
  noop: () => undefined,
  divider: () => ({}),
  dataSources: { introspectSource: vi.fn(), loadCatalogDetails: vi.fn() },
  updates: { status: { availableVersion: null }, setOpen: vi.fn() },
};

/** A fresh window record for the state, as each window render makes one. */
function appFor(state: State): AppContext {
  const active = state.tabs[0] ?? null;
  const layout = {
    sidebar: state.sidebar, showSidebar: true, rightPanel: state.rightPanel, sizes: { sidebar: 240, services: 200, ai: 300 },
    resultsVisible: true, servicesTreeVisible: state.servicesTreeVisible, resultsOverride: null, divider: kept.divider,
    hideExplorer: kept.noop, hideRightPane: kept.noop, chooseServicesVisibility: kept.noop,
  };
  return {
    workspace: {
      layout: { layout },
      preferences: { theme: state.theme, setTheme: kept.setTheme, preferences: kept.preferences },
      editor: { tabs: state.tabs, active, history: kept.history, editor: { current: null } },
      results: {
        gridBusy: false, planBaseline: null, setPlanBaseline: kept.noop, gridSessions: kept.gridSessions, showMonitor: false,
        setShowMonitor: kept.noop, selectedColdRecipe: null, statementIndex: 0, serviceOutput: state.output,
      },
      sessions: {
        databaseSession: kept.session, databaseSessions: { sessions: kept.sessions }, tabRunning: () => false,
        connection: null, profileId: null, metadata: null, validSessionSource: false, refreshing: state.refreshing,
        anySessionHasWork: () => false,
      },
      sources: {
        profiles: kept.profiles, schemaCache: kept.schemaCache, sourceErrors: kept.sourceErrors, catalogLoading: kept.catalogLoading,
        loadingSources: kept.loadingSources, sourceSaving: false, selectedMetadata: null,
      },
      dialogs: { setResultMenu: kept.noop, setStatusError: kept.noop },
      jobs: { activity: kept.activity, activityViewRequest: 0 },
      tools: { serverMonitor: null },
      projects: {
        closing: false, projectsOpen: state.projectsOpen, projectWindowMode: false, projectDialog: null, setProjectsOpen: kept.noop,
        setProjectWindowMode: kept.noop, setProjectDialog: kept.noop,
      },
    },
    projectScope: {
      workspace: null, currentProject: projectOf(state.project), projectName: state.project, switching: state.switching,
      windowWarning: null, projects: kept.projectOperations,
      navigation: { state: { explorerReveal: null } }, addTab: state.addTab, updates: kept.updates,
    },
    dataSources: kept.dataSources,
    resultActions: { gridBusy: false, selectResult: state.selectResult },
    editorTabs: { selectTab: state.selectTab },
    queryExecution: { cancel: kept.noop },
    queryActions: {},
    databaseTools: {},
    busy: state.busy,
    paneNavigationDisabled: state.paneNavigationDisabled,
    command: state.command,
    menuAction: kept.noop,
  } as unknown as AppContext;
}

const panes = {
  TitleBar: (app: AppContext) => <TitleBar app={app} groups={[]} />,
  Navigator: (app: AppContext) => <Navigator app={app} />,
  ServicesDock: (app: AppContext) => <ServicesDock app={app} />,
};

const button = (label: string) => page.$<HTMLButtonElement>(`button[aria-label="${label}"]`);
const click = (element: Element) => act(() => element.dispatchEvent(new MouseEvent("click", { bubbles: true })));

interface Case {
  name: string;
  pane: keyof typeof panes;
  start?: Partial<State>;
  change(state: State): Partial<State>;
  /** Checks the pane against the changed state (the old one must fail it). */
  check(state: State): void;
}

const cases: Case[] = [
  {
    name: "explorer toggle follows pane navigation being blocked",
    pane: "TitleBar",
    change: () => ({ paneNavigationDisabled: true }),
    check: (state) => expect(button("Explorer").disabled).toBe(state.paneNavigationDisabled),
  },
  {
    name: "AI chat toggle follows the right pane",
    pane: "TitleBar",
    change: () => ({ rightPanel: "files" }),
    check: (state) => expect(button("AI chat").getAttribute("aria-pressed")).toBe(String(state.rightPanel === "ai")),
  },
  {
    name: "theme button follows the theme",
    pane: "TitleBar",
    change: () => ({ theme: "dark" }),
    check: (state) => expect(button(`Switch to ${state.theme === "dark" ? "light" : "dark"} theme`)).not.toBeNull(),
  },
  {
    name: "title bar buttons call the latest command",
    pane: "TitleBar",
    change: () => ({ command: vi.fn() }),
    check: (state) => {
      click(button("Find Action"));
      expect(state.command).toHaveBeenCalledWith("navigate.findAction", false);
    },
  },
  {
    name: "projects trigger shows the current project",
    pane: "TitleBar",
    change: () => ({ project: "Sales" }),
    check: (state) => expect(button("Projects").title).toBe(`Project: ${state.project}`),
  },
  {
    name: "projects trigger is locked while projects switch",
    pane: "TitleBar",
    change: () => ({ switching: true }),
    check: (state) => expect(button("Projects").disabled).toBe(state.switching),
  },
  {
    name: "projects popup follows being opened",
    pane: "TitleBar",
    change: () => ({ projectsOpen: true }),
    check: (state) => expect(page.$(".project-popup") !== null).toBe(state.projectsOpen),
  },
  {
    name: "projects popup calls the latest command",
    pane: "TitleBar",
    start: { projectsOpen: true },
    change: () => ({ command: vi.fn() }),
    check: (state) => {
      click([...page.container.querySelectorAll("button")].find((element) => element.textContent === "Import Project…")!);
      expect(state.command).toHaveBeenCalledWith("file.importProject", true);
    },
  },
  {
    name: "explorer view chooser follows the sidebar view",
    pane: "Navigator",
    change: () => ({ sidebar: "history" }),
    check: (state) =>
      expect(page.$(".navigator-title")?.textContent).toBe(state.sidebar === "database" ? "Database Explorer" : "Query History"),
  },
  {
    name: "explorer buttons follow the window being busy",
    pane: "Navigator",
    change: () => ({ busy: true }),
    check: (state) => expect(button("Data source properties").disabled).toBe(state.busy),
  },
  {
    name: "explorer refresh spins while the schema refreshes",
    pane: "Navigator",
    change: () => ({ refreshing: true }),
    check: (state) =>
      expect(button("Refresh schema").querySelector("svg")?.classList.contains("explorer-spinner") ?? false).toBe(state.refreshing),
  },
  {
    name: "explorer actions reach the latest project scope",
    pane: "Navigator",
    change: () => ({ addTab: vi.fn() }),
    check: (state) => {
      click(button("New query console"));
      expect(state.addTab).toHaveBeenCalledWith("", undefined);
    },
  },
  {
    name: "explorer view chooser calls the latest command",
    pane: "Navigator",
    change: () => ({ command: vi.fn() }),
    check: (state) => {
      click(button("Choose explorer view"));
      const item = [...page.container.querySelectorAll<HTMLElement>('[role="menuitemcheckbox"], [role="menuitem"]')].find((element) =>
        element.textContent?.includes("Query History"),
      );
      click(item!);
      expect(state.command).toHaveBeenCalledWith("view.history", true);
    },
  },
  {
    name: "services tree shows a renamed console",
    pane: "ServicesDock",
    change: (state) => ({ tabs: [{ ...state.tabs[0], name: "Console B" }] }),
    check: (state) => expect(page.$(".services-tree-panel")?.textContent).toContain(state.tabs[0].name),
  },
  {
    name: "services tree shows a console that got a result",
    pane: "ServicesDock",
    change: (state) => ({ tabs: [...state.tabs, tab("t2", "Console C", { result })] }),
    check: (state) => expect(page.$(".services-tree-panel")?.textContent?.includes("Console C")).toBe(state.tabs.length > 1),
  },
  {
    name: "services tree selects through the latest controller",
    pane: "ServicesDock",
    change: () => ({ selectTab: vi.fn() }),
    check: (state) => {
      const row = [...page.container.querySelectorAll<HTMLElement>(".services-tree-panel [data-key]")].find((element) =>
        element.textContent?.includes("Console A"),
      );
      click(row!);
      expect(state.selectTab).toHaveBeenCalledWith("t1");
    },
  },
  {
    name: "services options follow the tree being shown",
    pane: "ServicesDock",
    change: () => ({ servicesTreeVisible: false }),
    check: (state) => expect(page.$(".services-tree-panel") !== null).toBe(state.servicesTreeVisible),
  },
  {
    name: "result tabs show a result's new title",
    pane: "ServicesDock",
    start: { tabs: [tab("t1", "Console A", { result: twoResults })] },
    change: (state) => ({ tabs: [{ ...state.tabs[0], resultTitles: { 1: "Totals" } }] }),
    check: (state) => expect(button("Totals") !== null).toBe(Boolean(state.tabs[0].resultTitles)),
  },
  {
    name: "result tabs select through the latest controller",
    pane: "ServicesDock",
    change: () => ({ selectResult: vi.fn() }),
    check: (state) => {
      click(page.$<HTMLElement>('.result-tabs [role="tab"]'));
      expect(state.selectResult).toHaveBeenCalledWith("t1", null);
    },
  },
  {
    name: "first-query button follows the console's text being blank",
    pane: "ServicesDock",
    start: { output: true, tabs: [tab("t1", "Console A", { dataSourceId: "s1" })] },
    change: (state) => ({ tabs: [{ ...state.tabs[0], sql: " " }] }),
    check: (state) => {
      const run = [...page.container.querySelectorAll("button")].find((element) => element.textContent === "Run first query");
      expect(run?.disabled).toBe(state.tabs[0].sql.trim() === "");
    },
  },
];

describe("memoised panes after a change they read", () => {
  it.each(cases)("$pane: $name", ({ pane, start, change, check }) => {
    const before = { ...initial(), ...start };
    page.render(panes[pane](appFor(before)));
    // A render that changes nothing the pane reads (a typed key), then the change.
    page.render(panes[pane](appFor({ ...before, tabs: before.tabs.map((item) => ({ ...item, sql: `${item.sql} ` })) })));
    const after = { ...before, ...change(before) };
    page.render(panes[pane](appFor(after)));
    check(after);
  });
});
