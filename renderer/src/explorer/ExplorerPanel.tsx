// The Database Explorer in the navigator sidebar, bound to the window: its data sources and cached catalogs,
// the console's connection, navigation's reveal requests, and the window's commands.
import { useMemo, type ReactNode } from "react";
import type { AppContext } from "../workbench/appContext";
import type { SchemaInfo } from "../sql/catalog";
import { DatabaseExplorer, type ExplorerActions } from "./DatabaseExplorer";
import { SESSION_SOURCE_ID } from "./sources";

/**
 * What the explorer needs of the data-source, query-execution and database-tools controllers; each is
 * bound by the controller that owns it, and until then the window's generic command stands in.
 */
export interface ExplorerControllers {
  loadSource(sourceId: string, force: boolean): void;
  loadCatalogDetails(sourceId: string, request: { mode: "details"; tables: { schema: string; name: string }[]; schemas: string[] }, force?: boolean): void;
  actions: Partial<ExplorerActions>;
}

export function ExplorerPanel({ app, navigatorMenu, controllers }: { app: AppContext; navigatorMenu: ReactNode; controllers: ExplorerControllers }) {
  const { sources, sessions, layout, projects } = app.workspace;
  const { projectScope } = app;
  const catalogs = useMemo(() => {
    const loaded: Record<string, SchemaInfo> = {};
    for (const [id, entry] of Object.entries(sources.schemaCache)) loaded[id] = entry.schema;
    return loaded;
  }, [sources.schemaCache]);
  const connection = useMemo(() => {
    const info = sessions.connection as { name?: string; database?: string } | null;
    return info ? { name: info.name ?? "", database: info.database ?? "" } : null;
  }, [sessions.connection]);
  const consoleCatalog = sessions.validSessionSource || (sessions.connection && !sessions.profileId) ? (sessions.metadata as SchemaInfo | null) : null;
  const errors = useMemo(() => ({ ...sources.sourceErrors }), [sources.sourceErrors]);

  const actions: ExplorerActions = {
    refreshSource: (id) => (id === SESSION_SOURCE_ID ? app.command("tools.refreshSchema", false) : controllers.loadSource(id, true)),
    disconnectSource: () => app.command("tools.disconnect", false),
    duplicateSource: () => undefined,
    renameSource: () => undefined,
    refreshObject: () => undefined,
    manage: () => app.command("tools.dataSources", false),
    databaseTool: () => undefined,
    openTable: () => undefined,
    insert: () => undefined,
    query: (sql, sourceId) => {
      projectScope.addTab(sql, sourceId ?? undefined);
    },
    copy: (text) => void app.copyText(text),
    action: (id) => app.command(id, false),
    hide: () => layout.layout.hideExplorer(),
    ...controllers.actions,
  };

  return (
    <DatabaseExplorer
      projectId={projectScope.currentProject?.id ?? "default"}
      projectName={projectScope.projectName}
      navigatorMenu={navigatorMenu}
      dataSources={sources.profiles}
      connection={connection}
      connectedProfileId={sessions.connection ? sessions.profileId : null}
      consoleCatalog={consoleCatalog}
      catalogs={catalogs}
      catalogLoading={sources.catalogLoading}
      loadingSources={sources.loadingSources}
      reveal={projectScope.navigation.state.explorerReveal}
      loadCatalogDetails={controllers.loadCatalogDetails}
      loadSource={controllers.loadSource}
      displayedSourceId={sessions.profileId}
      errors={errors}
      busy={app.busy || sources.sourceSaving}
      refreshing={sessions.refreshing}
      restoreBlocked={sessions.anySessionHasWork()}
      canHide={layout.showSidebar && !projects.closing}
      actions={actions}
    />
  );
}
