// The active console tab's selectors, fed from the window: its data source, schema, connection and menu state.

import type { AppContext } from "./appContext";
import { ConsoleSelectors } from "../dataSources/ConsoleSelectors";

export function ConsoleSelectorsHost({ app }: { app: AppContext }) {
  const { editor, sessions, sources, dialogs } = app.workspace;
  const tab = editor.active;
  if (!tab) return null;
  const selectedId = sources.selectedSourceId;
  const session = sessions.databaseSession;
  const connected = Boolean(session.connection) && sessions.validSessionSource && session.profileId !== null && session.profileId === selectedId;
  const schemaNames = sources.selectedMetadata?.schemas ?? [];
  return (
    <ConsoleSelectors
      sources={sources.profiles}
      selectedId={selectedId}
      schemaName={tab.schemaName ?? null}
      schemaNames={schemaNames}
      readOnly={connected ? session.connection?.readOnly : undefined}
      connected={connected}
      disabled={
        app.busy || session.busy || Boolean(tab.definition) || app.projectScope.externalDialog || app.workspace.projects.projectDialog !== null
      }
      menuOpen={dialogs.sourceMenu}
      setMenuOpen={(open) => {
        dialogs.setSourceMenu(open);
        // A run waiting for a data source is dropped when the menu closes without one.
        if (!open) sessions.pendingExecution.current = null;
      }}
      onSelect={(id) => {
        dialogs.setSourceMenu(false);
        app.queryExecution.selectSource(id, id === selectedId ? (tab.schemaName ?? null) : null);
      }}
      onSchema={(name) => app.queryExecution.selectSource(selectedId, name)}
      onManage={() => {
        dialogs.setSourceMenu(false);
        void app.dataSources.manage();
      }}
    />
  );
}
