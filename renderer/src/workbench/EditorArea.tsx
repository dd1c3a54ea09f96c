import { ChevronLeft, ChevronRight, Plus } from "lucide-react";
import { QueryConsoleIcon } from "../icons/icons";
import { renderFault } from "../testing/faults";
import { ConsoleSelectorsHost } from "../dataSources/ConsoleSelectorsHost";
import type { AppContext } from "./appContext";

/** The editor column's frame: the tab strip and the panel of the active tab. */
export function EditorArea({ app }: { app: AppContext }) {
  renderFault("workbench");
  const { editor } = app.workspace;
  const active = editor.active;
  if (!active) {
    return (
      <section className="empty-editor-workspace editor-empty" aria-label="No open query files">
        <h2>No query files open</h2>
        <p>Open a SQL file or create a query to continue.</p>
        <div className="dialog-actions">
          <button type="button" className="subtle-button" onClick={() => app.command("file.openSql", false)}>
            Open SQL File…
          </button>
          <button type="button" className="primary-button" onClick={() => app.command("file.newQuery", false)}>
            New Query
          </button>
        </div>
        <p className="note">
          <kbd>Ctrl+N</kbd> New query <kbd>Ctrl+O</kbd> Open SQL file
        </p>
      </section>
    );
  }
  return (
    <div className="editor-area">
      <div className="query-tabs">
        <button type="button" className="icon-button" aria-label="Navigate back" title="Back (Ctrl+[)" disabled>
          <ChevronLeft size={14} aria-hidden />
        </button>
        <button type="button" className="icon-button" aria-label="Navigate forward" title="Forward (Ctrl+])" disabled>
          <ChevronRight size={14} aria-hidden />
        </button>
        <div role="tablist" aria-label="SQL files" className="query-tab-list">
          {editor.tabs.map((tab) => {
            const selected = tab.id === active.id;
            return (
              <div key={tab.id} className={selected ? "query-tab active" : "query-tab"}>
                <button
                  type="button"
                  role="tab"
                  aria-selected={selected}
                  aria-label={`${tab.name}.sql`}
                  aria-controls="sql-editor-panel"
                  tabIndex={selected ? 0 : -1}
                  title={tab.path ?? `${tab.name}.sql — Query console`}
                  onClick={() => editor.setActiveId(tab.id)}
                >
                  <QueryConsoleIcon aria-hidden />
                  <span>
                    {tab.name}
                    <span className="muted">.sql</span>
                  </span>
                  {tab.sql !== tab.savedSql && <span className="unsaved-dot" title="Unsaved changes" />}
                </button>
              </div>
            );
          })}
        </div>
        <button type="button" className="icon-button" aria-label="New query" title="New query (Ctrl+N)" onClick={() => app.command("file.newQuery", false)}>
          <Plus size={14} aria-hidden />
        </button>
      </div>
      <div className="editor-toolbar">
        <ConsoleSelectorsHost app={app} />
      </div>
      <section
        className="editor-panel"
        id="sql-editor-panel"
        role="tabpanel"
        aria-label={`${active.name}.sql`}
        tabIndex={-1}
        style={{ fontSize: "var(--sql-font-size)" }}
      >
        <pre className="editor-text" aria-label="SQL text">{active.sql}</pre>
        <p className="editor-unavailable note">The SQL editor is not available in this build of Sorvel yet.</p>
      </section>
    </div>
  );
}
