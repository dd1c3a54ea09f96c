// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { MenuGroup } from "../ui/menuEntry";
import { applicationMenuGroups, type MenuWindowState } from "./menuModel";
import { withTestRoot } from "../testing/reactRoot";
import { useMenuGroups } from "./menuSnapshot";

type Tab = MenuWindowState["tabs"][number] & { editorView?: unknown };

const other = { id: "t2", name: "Query 2", sql: "SELECT 2;", savedSql: "SELECT 2;" };
const projectList = [{ id: "default", name: "Default" }];

function state(active: Tab, change: Partial<MenuWindowState> = {}): MenuWindowState {
  return {
    active, tabs: [active, other], projectList, currentProjectId: "default",
    projectBusy: false, busy: false, ddlExportBusy: false, activityBusy: false, selectedSourceId: null, profileId: null,
    hasGridDrafts: false, transactionPending: false, readOnly: false, sourceCount: 0, connection: null, running: null,
    gridBusy: false, pageBusy: false, transaction: null, fileBusy: false, sidebarVisible: true, sidebar: "database",
    rightPanel: "ai", resultsVisible: false, maximized: false, theme: "dark", canGoBack: false, canGoForward: false,
    hasClosedTabs: false, ...change,
  };
}

const root = withTestRoot();

function Menus({ snapshot, seen }: { snapshot: MenuWindowState; seen: (groups: readonly MenuGroup[]) => void }) {
  seen(useMenuGroups(snapshot));
  return null;
}

describe("useMenuGroups", () => {
  it("keeps the menus on a typed key and rebuilds them when something they show changes", () => {
    const tab = (sql: string, extra: Partial<Tab> = {}): Tab => ({ id: "t1", name: "Query 1", sql, savedSql: "SELECT 1;", ...extra });
    const steps: { label: string; snapshot: MenuWindowState; rebuilt: boolean }[] = [
      { label: "modified tab", snapshot: state(tab("SELECT 1;x")), rebuilt: true },
      { label: "a typed key", snapshot: state(tab("SELECT 1;xy")), rebuilt: false },
      { label: "a caret move", snapshot: state(tab("SELECT 1;xy", { editorView: { ranges: [] } })), rebuilt: false },
      { label: "the query emptied", snapshot: state(tab("  ")), rebuilt: true },
      { label: "back to the saved text", snapshot: state(tab("SELECT 1;")), rebuilt: true },
      { label: "renamed", snapshot: state(tab("SELECT 1;", { name: "Orders" })), rebuilt: true },
      { label: "pinned", snapshot: state(tab("SELECT 1;", { name: "Orders", pinned: true })), rebuilt: true },
      { label: "a run started", snapshot: state(tab("SELECT 1;", { name: "Orders", pinned: true }), { running: "t1" }), rebuilt: true },
    ];
    let previous: readonly MenuGroup[] | null = null;
    for (const step of steps) {
      let groups: readonly MenuGroup[] | null = null;
      root.render(<Menus snapshot={step.snapshot} seen={(value) => (groups = value)} />);
      expect(groups, step.label).toEqual(applicationMenuGroups(step.snapshot));
      expect(groups !== previous, step.label).toBe(step.rebuilt);
      previous = groups;
    }
  });
});
