import { useMemo, type ReactNode } from "react";
import { ChevronDown, X } from "lucide-react";
import { inertIf } from "../common/inert";
import { ActionMenu } from "../ui/menus/ActionMenu";
import { QueryConsoleIcon } from "../icons/icons";
import { ExplorerPanel } from "./ExplorerPanel";
import { cutCharacters } from "../text/wholeCharacters";
import type { AppContext } from "./appContext";
import type { ProjectHistoryEntry } from "../records/workspaceRecords";
import { paneView, useLatestMethods } from "../common/latest";
import { useWindowActions } from "./windowActions";
import { commandLabel, commandShortcut } from "../ui/commands";

interface NavigatorMenuProps {
  sidebar: string;
  busy: boolean;
  disabled: boolean;
}

/** The sidebar's view chooser, in both views; memoised, so a key typed in the editor does not render it. */
export const NavigatorMenu = paneView("NavigatorMenu", function NavigatorMenu({ sidebar, busy, disabled }: NavigatorMenuProps) {
  const { command } = useWindowActions();
  const entries = [
    { id: "view.database", label: commandLabel("view.database"), checked: sidebar === "database", shortcut: commandShortcut("view.database") },
    { id: "view.history", label: commandLabel("view.history"), checked: sidebar === "history", shortcut: commandShortcut("view.history") },
    { id: "navigator-separator", label: "", separator: true },
    { id: "tools.dataSources", label: commandLabel("tools.dataSources"), disabled: busy, shortcut: commandShortcut("tools.dataSources") },
  ];
  const focusButton = () => document.querySelector<HTMLElement>(".navigator-heading-menu > button")?.focus();
  return (
    <ActionMenu
      label="Choose explorer view"
      className="navigator-heading-menu"
      disabled={disabled}
      entries={entries}
      icon={<span className="navigator-title">{sidebar === "database" ? "Database Explorer" : "Query History"}</span>}
      onAction={(id) => {
        if (id === "tools.dataSources") {
          focusButton();
          command(id, true);
          return;
        }
        command(id, true);
        focusButton();
      }}
    >
      <ChevronDown size={12} aria-hidden />
    </ActionMenu>
  );
});

/** The chooser's element, the same object while its inputs stay, so the memoised views can keep it. */
function useNavigatorMenu(app: AppContext): ReactNode {
  const sidebar = app.workspace.layout.layout.sidebar;
  const { busy, paneNavigationDisabled: disabled } = app;
  return useMemo(() => <NavigatorMenu sidebar={sidebar} busy={busy} disabled={disabled} />, [sidebar, busy, disabled]);
}

const HISTORY_SQL_PREVIEW = 150;

/** The entry's time of day, or its text as stored when that is not a date. */
function historyTime(time: string): string {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? time : date.toLocaleTimeString();
}

interface QueryHistoryProps {
  history: readonly ProjectHistoryEntry[];
  projectName: string;
  navigatorMenu: ReactNode;
  onHide(): void;
  onOpen(sql: string): void;
}

export const QueryHistoryView = paneView("QueryHistoryView", function QueryHistoryView(props: QueryHistoryProps) {
  // The history is kept newest first, as it is listed.
  const entries = props.history;
  return (
    <div className="navigator-history">
      <div className="navigator-heading">
        {props.navigatorMenu}
        <button type="button" className="icon-button" aria-label="Hide history" onClick={props.onHide}>
          <X size={14} aria-hidden />
        </button>
      </div>
      <p className="note navigator-note">{props.projectName}</p>
      {entries.length === 0 ? (
        <div className="empty-state">
          <h3>No query history.</h3>
          <p>Executed SQL appears here for this project.</p>
        </div>
      ) : (
        <ul className="history-list">
          {entries.map((entry, index) => (
            <li key={`${entry.time}-${index}`}>
              <button type="button" className="history-entry" onClick={() => props.onOpen(entry.sql)}>
                <QueryConsoleIcon aria-hidden />
                <span>{historyTime(entry.time)}</span>
                <span>{Math.round(entry.duration)} ms</span>
                <code>{cutCharacters(entry.sql, HISTORY_SQL_PREVIEW)}</code>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
});

/** Picks the navigator's fields from the window: the history view, or the Database Explorer's host. */
export function Navigator({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  const navigatorMenu = useNavigatorMenu(app);
  const historyActions = useLatestMethods({
    onHide: () => layout.hideExplorer(),
    onOpen: (sql: string) => void app.projectScope.addTab(sql),
  });
  return (
    <>
      <aside className="sidebar" id="workspace-explorer" style={{ width: layout.sizes.sidebar }} {...inertIf(app.workspace.results.gridBusy)}>
        {layout.sidebar === "history" ? (
          <QueryHistoryView
            history={app.workspace.editor.history}
            projectName={app.projectScope.projectName}
            navigatorMenu={navigatorMenu}
            {...historyActions}
          />
        ) : (
          <div className="navigator-database">
            <ExplorerPanel
              key={app.projectScope.currentProject?.id ?? "default"}
              app={app}
              navigatorMenu={navigatorMenu}
            />
          </div>
        )}
      </aside>
      <div className="panel-divider sidebar-divider" {...layout.divider("sidebar")} />
    </>
  );
}
