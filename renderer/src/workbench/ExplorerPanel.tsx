// The Database Explorer in the navigator sidebar, bound to the window: its data sources and cached catalogs,
// the console's connection, navigation's reveal requests, and the window's commands.
import { useCallback, useMemo, type ReactNode } from "react";
import type { AppContext } from "./appContext";
import type { SchemaInfo } from "../sql/catalog";
import { DatabaseExplorer, type ExplorerActions } from "../explorer/DatabaseExplorer";
import type { ExplorerTreeInput } from "../explorer/useExplorerTree";
import { SESSION_SOURCE_ID } from "../explorer/sources";
import { tablePreview } from "../explorer/tablePreview";
import { paneView, useLatestMethods } from "../common/latest";

// Every input is a prop (values kept by identity, actions calling the latest render's), so the tree renders only
// when something it shows changes, not on every key typed in the editor.
export const Explorer = paneView("DatabaseExplorer", DatabaseExplorer);

export function ExplorerPanel({ app, navigatorMenu }: { app: AppContext; navigatorMenu: ReactNode }) {
  const { sources, sessions, layout, projects } = app.workspace;
  const { projectScope, dataSources } = app;
  const profile = (id: string) => sources.profiles.find((source) => source.id === id) ?? null;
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

  const loadSource = useCallback((id: string, force: boolean) => void dataSources.introspectSource(id, force), [dataSources]);
  const loadCatalogDetails = useCallback<ExplorerTreeInput["loadCatalogDetails"]>(
    (id, request, force) => void dataSources.loadCatalogDetails(id, request, force),
    [dataSources],
  );

  const actions = useLatestMethods<ExplorerActions>({
    refreshSource: (id) => (id === SESSION_SOURCE_ID ? app.command("tools.refreshSchema", false) : loadSource(id, true)),
    disconnectSource: () => app.command("tools.disconnect", false),
    duplicateSource: (id) => void dataSources.duplicateSource(id),
    renameSource: (id) => {
      const source = profile(id);
      if (source && !app.busy) app.workspace.dialogs.setRenameDialog({ kind: "source", id, current: source.config.name });
    },
    refreshObject: (id, table) => void dataSources.refreshObject(table, id),
    manage: (id) => void dataSources.manage(id ? profile(id) : null),
    databaseTool: (tool, id, scope, table) => {
      if (tool === "exportDdl") app.databaseTools.openDdlExport(id, scope);
      else if (tool === "backup" || tool === "restore") app.databaseTools.openPgTool(tool, id, scope);
      else app.databaseTools.openSchemaTools(tool, id, "schema" in scope ? scope.schema : null, table?.name);
    },
    openTable: tablePreview(app.queryExecution.previewTable),
    insert: (sourceId, text) => {
      const handle = (app.workspace.editor as { editor?: { current?: { insert(text: string): void; focus(): void } | null } }).editor?.current;
      const active = app.workspace.editor.active;
      const target = sourceId === SESSION_SOURCE_ID ? undefined : sourceId;
      if (handle && active && !active.definition && (target === undefined || active.dataSourceId === target)) {
        handle.insert(text);
        handle.focus();
      } else {
        projectScope.addTab(text, target);
      }
    },
    query: (sql, sourceId) => {
      projectScope.addTab(sql, sourceId ?? sessions.profileId ?? undefined);
    },
    copy: (text) => void app.copyText(text),
    action: (id) => app.command(id, false),
    hide: () => layout.layout.hideExplorer(),
  });

  return (
    <Explorer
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
      loadCatalogDetails={loadCatalogDetails}
      loadSource={loadSource}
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
