import { nextFrame } from "./nextFrame";
import { ServicesIcon } from "../icons/icons";
import type { AppContext } from "./appContext";
import { catalogSummary, connectionText } from "./statusText";

export function StatusBar({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  const { statusError } = app.workspace.dialogs;
  const { preferencesError } = app.workspace.preferences;
  const { cursor } = app.workspace.editor;
  const { sessions, sources } = app.workspace;
  const message = statusError || preferencesError;
  const connection = sessions.connection;
  const selected = sources.selectedSourceId;
  const loadingDetails = Object.values(sources.catalogLoading).some((load) => load.sourceId === selected);
  return (
    <footer className="statusbar">
      {!layout.resultsVisible && (
        <button
          type="button"
          className="services-toggle"
          aria-label="Services"
          title="Show Services"
          aria-expanded="false"
          disabled={app.paneNavigationDisabled}
          onClick={() => {
            app.command("view.toggleResults", false);
            nextFrame(() => document.querySelector<HTMLElement>('.services-dock button[aria-label="Hide Services"]')?.focus());
          }}
        >
          <ServicesIcon size={13} aria-hidden />
          Services
        </button>
      )}
      <span className={connection ? "connection-status connected" : "connection-status"}>{connectionText(connection)}</span>
      {sessions.tunnel && (
        <span className="ssh-status" title={`SSH tunnel via ${sessions.tunnel}`}>
          SSH tunnel
        </span>
      )}
      {message ? (
        <span className="status-error" role="alert">
          {message}
        </span>
      ) : (
        <span className="catalog-status" aria-label="Catalog metadata status">
          {catalogSummary(sources.selectedMetadata, loadingDetails)}
        </span>
      )}
      <span className="statusbar-spacer" />
      <span className="caret-position">
        Ln {cursor.line}, Col {cursor.column}
      </span>
      <span>UTF-8</span>
    </footer>
  );
}
