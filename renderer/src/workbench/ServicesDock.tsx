import { nextFrame } from "./nextFrame";
import { X } from "lucide-react";
import { ActionMenu } from "../commands/menus/ActionMenu";
import { ServicesIcon } from "../icons/icons";
import type { AppContext } from "./appContext";

/** The Services dock's frame: heading, tree and results panel, empty until queries run. */
export function ServicesDock({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  const visible = layout.resultsVisible;
  return (
    <>
      {visible && <div className="panel-divider results-divider" {...layout.divider("editor")} />}
      <section className="services-dock" id="workspace-services" aria-label="Services" hidden={!visible}>
        <div className="services-heading">
          <ServicesIcon aria-hidden />
          <span>Services</span>
          <span className="titlebar-spacer" />
          <ActionMenu
            label="Services view options"
            entries={[
              { id: "view.toggleServiceTree", label: "Show Services Tree", checked: layout.servicesTreeVisible },
              { id: "view.autoResults", label: "Show automatically for query results", checked: layout.resultsOverride === null },
              { id: "view.toggleResults", label: "Hide Services" },
            ]}
            onAction={(id) => app.command(id, true)}
          />
          <button
            type="button"
            className="icon-button"
            aria-label="Hide Services"
            aria-expanded="true"
            aria-controls="workspace-services"
            onClick={() => {
              layout.chooseServicesVisibility(false, app.projectScope.currentProject?.id);
              nextFrame(() => document.querySelector<HTMLElement>(".services-toggle")?.focus());
            }}
          >
            <X size={14} aria-hidden />
          </button>
        </div>
        <div className="services-body">
          {layout.servicesTreeVisible && (
            <>
              <aside className="services-tree-panel" aria-label="Database services" style={{ width: layout.sizes.services }}>
                <div className="empty-state">
                  <p>Executed query consoles appear here.</p>
                </div>
              </aside>
              <div className="panel-divider services-tree-divider" {...layout.divider("services")} />
            </>
          )}
          <section className="results-panel">
            {app.workspace.editor.active ? (
              <div className="empty-state">
                <h3>No results</h3>
                <p>Run a query to explore the results here.</p>
                <p className="note">Ctrl+Enter runs the statement at the cursor. Select SQL to run a selection.</p>
              </div>
            ) : (
              <div className="empty-state">
                <p>No query console selected.</p>
                <button type="button" className="subtle-button" onClick={() => app.command("file.newQuery", false)}>
                  New Query Console
                </button>
              </div>
            )}
          </section>
        </div>
      </section>
    </>
  );
}
