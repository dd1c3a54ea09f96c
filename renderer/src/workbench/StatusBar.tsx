import { nextFrame } from "./nextFrame";
import { ServicesIcon } from "../icons/icons";
import type { AppContext } from "./appContext";

export function StatusBar({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  const { statusError } = app.workspace.dialogs;
  const { preferencesError } = app.workspace.preferences;
  const { cursor } = app.workspace.editor;
  const message = statusError || preferencesError;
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
      <span className="connection-status">Not connected</span>
      {message ? (
        <span className="status-error" role="alert">
          {message}
        </span>
      ) : (
        <span className="catalog-status" aria-label="Catalog metadata status">
          SQL workspace ready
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
