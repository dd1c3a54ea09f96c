// The command ids that act on data sources: the manager, a new source, the console's data-source menu, refresh and disconnect.

import type { AppContext } from "../workbench/appContext";

/** Runs the id when it is a data-source command; false for any other id. */
export function runDataSourceCommand(id: string, app: AppContext): boolean {
  const { workspace, dataSources } = app;
  const { sessions, sources, editor, dialogs } = workspace;
  const session = sessions.databaseSession;
  switch (id) {
    case "tools.dataSources":
      void dataSources.manage();
      return true;
    case "file.newConnection":
      dataSources.openGettingStartedSource("general");
      return true;
    case "tools.chooseSource":
      if (editor.active && !editor.active.definition) dialogs.setSourceMenu(true);
      return true;
    case "tools.refreshSchema":
      if (session.running !== null || session.refreshing) return true;
      if (sources.selectedSourceId) void dataSources.introspectSource(sources.selectedSourceId, true);
      else if (session.connection) void dataSources.refreshSchema(null);
      return true;
    case "tools.disconnect":
      if (session.connection && session.running === null && !session.refreshing && !session.connecting) void dataSources.disconnect();
      return true;
    default:
      return false;
  }
}
