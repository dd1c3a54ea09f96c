import { ChevronDown, X } from "lucide-react";
import { inertIf } from "./inert";
import { ActionMenu } from "../commands/menus/ActionMenu";
import { QueryConsoleIcon } from "../icons/icons";
import { ExplorerPanel } from "../explorer/ExplorerPanel";
import { cutCharacters } from "../text/wholeCharacters";
import type { AppContext } from "./appContext";

/** The sidebar's view chooser, in both views. */
function NavigatorMenu({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  const entries = [
    { id: "view.database", label: "Database Explorer", checked: layout.sidebar === "database", shortcut: "Ctrl+1" },
    { id: "view.history", label: "Query History", checked: layout.sidebar === "history", shortcut: "Ctrl+2" },
    { id: "navigator-separator", label: "", separator: true },
    { id: "tools.dataSources", label: "Data Sources…", disabled: app.busy },
  ];
  const focusButton = () => document.querySelector<HTMLElement>(".navigator-heading-menu > button")?.focus();
  return (
    <ActionMenu
      label="Choose explorer view"
      className="navigator-heading-menu"
      disabled={app.paneNavigationDisabled}
      entries={entries}
      icon={<span className="navigator-title">{layout.sidebar === "database" ? "Database Explorer" : "Query History"}</span>}
      onAction={(id) => {
        if (id === "tools.dataSources") {
          focusButton();
          app.command(id, true);
          return;
        }
        app.command(id, true);
        focusButton();
      }}
    >
      <ChevronDown size={12} aria-hidden />
    </ActionMenu>
  );
}

const HISTORY_SQL_PREVIEW = 150;

/** The entry's time of day, or its text as stored when that is not a date. */
function historyTime(time: string): string {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? time : date.toLocaleTimeString();
}

function QueryHistory({ app }: { app: AppContext }) {
  const { editor } = app.workspace;
  const entries = [...editor.history].reverse();
  return (
    <div className="navigator-history">
      <div className="navigator-heading">
        <NavigatorMenu app={app} />
        <button type="button" className="icon-button" aria-label="Hide history" onClick={() => app.workspace.layout.layout.hideExplorer()}>
          <X size={14} aria-hidden />
        </button>
      </div>
      <p className="note navigator-note">{app.projectScope.projectName}</p>
      {entries.length === 0 ? (
        <div className="empty-state">
          <h3>No query history.</h3>
          <p>Executed SQL appears here for this project.</p>
        </div>
      ) : (
        <ul className="history-list">
          {entries.map((entry, index) => (
            <li key={`${entry.time}-${index}`}>
              <button type="button" className="history-entry" onClick={() => app.projectScope.addTab(entry.sql)}>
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
}

export function Navigator({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  return (
    <>
      <aside className="sidebar" id="workspace-explorer" style={{ width: layout.sizes.sidebar }} {...inertIf(app.workspace.results.gridBusy)}>
        {layout.sidebar === "history" ? (
          <QueryHistory app={app} />
        ) : (
          <div className="navigator-database">
            <ExplorerPanel
              key={app.projectScope.currentProject?.id ?? "default"}
              app={app}
              navigatorMenu={<NavigatorMenu app={app} />}
            />
          </div>
        )}
      </aside>
      <div className="panel-divider sidebar-divider" {...layout.divider("sidebar")} />
    </>
  );
}
