// The active console tab's selectors, fed from the window: its data source, schema, connection and menu state.

import type { AppContext } from "../workbench/appContext";
import { ConsoleSelectors } from "./ConsoleSelectors";

export const PENDING_BEFORE_SOURCE_CHANGE = "Commit, roll back, or revert pending changes before changing the console data source or schema.";

// Binds the active tab to another data source or schema; its results from the old binding become cold.
function selectSource(app: AppContext, sourceId: string | null, schemaName: string | null) {
  const { editor, sessions, dialogs } = app.workspace;
  dialogs.setSourceMenu(false);
  const tab = editor.active;
  const session = sessions.databaseSession;
  if (!tab || tab.definition || session.executionOperation.current || session.running !== null || session.connecting || session.refreshing) return;
  if (session.drafts.current.size > 0 || session.transactionRef.current.state !== "idle" || app.workspace.results.gridBusy) {
    dialogs.setStatusError(PENDING_BEFORE_SOURCE_CHANGE);
    return;
  }
  editor.publishTabs((tabs) => tabs.map((item) => (item.id === tab.id ? { ...item, dataSourceId: sourceId, schemaName } : item)));
}

export function ConsoleSelectorsHost({ app }: { app: AppContext }) {
  const { editor, sessions, sources, dialogs } = app.workspace;
  const tab = editor.active;
  if (!tab) return null;
  const selectedId = sources.selectedSourceId;
  const session = sessions.databaseSession;
  const connected = Boolean(session.connection) && session.profileId !== null && session.profileId === selectedId;
  const schemaNames = sources.selectedMetadata?.schemas ?? [];
  return (
    <ConsoleSelectors
      sources={sources.profiles}
      selectedId={selectedId}
      schemaName={tab.schemaName ?? null}
      schemaNames={schemaNames}
      readOnly={connected ? session.connection?.readOnly : undefined}
      connected={connected}
      disabled={app.busy || Boolean(tab.definition)}
      menuOpen={dialogs.sourceMenu}
      setMenuOpen={dialogs.setSourceMenu}
      onSelect={(id) => selectSource(app, id, id === selectedId ? (tab.schemaName ?? null) : null)}
      onSchema={(name) => selectSource(app, selectedId, name)}
      onManage={() => void app.dataSources.manage()}
    />
  );
}
