import { nextFrame } from "../common/nextFrame";
import { ServicesIcon } from "../icons/icons";
import type { AppContext } from "./appContext";
import { paneView } from "../common/latest";
import { catalogSummary, connectionText } from "./statusText";
import { useWindowActions } from "./windowActions";

interface StatusBarViewProps {
  resultsVisible: boolean;
  paneNavigationDisabled: boolean;
  connection: Parameters<typeof connectionText>[0];
  tunnel: string | null;
  message: string;
  catalog: string;
}

/** The status bar but the caret: a key typed in the editor changes none of it. */
export const StatusBarView = paneView("StatusBarView", function StatusBarView(props: StatusBarViewProps) {
  const { command } = useWindowActions();
  const { connection, tunnel, message } = props;
  return (
    <>
      {!props.resultsVisible && (
        <button
          type="button"
          className="services-toggle"
          aria-label="Services"
          title="Show Services"
          aria-expanded="false"
          disabled={props.paneNavigationDisabled}
          onClick={() => {
            command("view.toggleResults", false);
            nextFrame(() => document.querySelector<HTMLElement>('.services-dock button[aria-label="Hide Services"]')?.focus());
          }}
        >
          <ServicesIcon size={13} aria-hidden />
          Services
        </button>
      )}
      <span className={connection ? "connection-status connected" : "connection-status"}>{connectionText(connection)}</span>
      {tunnel && (
        <span className="ssh-status" title={`SSH tunnel via ${tunnel}`}>
          SSH tunnel
        </span>
      )}
      {message ? (
        <span className="status-error" role="alert">
          {message}
        </span>
      ) : (
        <span className="catalog-status" aria-label="Catalog metadata status">
          {props.catalog}
        </span>
      )}
    </>
  );
});

const CaretPosition = paneView("CaretPosition", function CaretPosition({ line, column }: { line: number; column: number }) {
  return (
    <span className="caret-position">
      Ln {line}, Col {column}
    </span>
  );
});

/** Picks the status bar's fields from the window. */
export function StatusBar({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  const { statusError } = app.workspace.dialogs;
  const { preferencesError } = app.workspace.preferences;
  const { cursor } = app.workspace.editor;
  const { sessions, sources } = app.workspace;
  const selected = sources.selectedSourceId;
  const loadingDetails = Object.values(sources.catalogLoading).some((load) => load.sourceId === selected);
  return (
    <footer className="statusbar">
      <StatusBarView
        resultsVisible={layout.resultsVisible}
        paneNavigationDisabled={app.paneNavigationDisabled}
        connection={sessions.connection}
        tunnel={sessions.tunnel}
        message={statusError || preferencesError}
        catalog={catalogSummary(sources.selectedMetadata, loadingDetails)}
      />
      <span className="statusbar-spacer" />
      <CaretPosition line={cursor.line} column={cursor.column} />
      <span>UTF-8</span>
    </footer>
  );
}
