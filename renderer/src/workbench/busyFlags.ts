// The project scope's busy flags, computed from the window's state groups on every render.
import { catalogLoadRunning, type CatalogLoadMarks } from "../dataSources/sourcesGroup";
import {
  dialogOpen as anyDialogOpen, NOT_EXTERNAL, NOT_FINDER, NOT_PROJECT_DIALOGS, NOT_PROJECT_WORK, type DialogKind, type DialogOwners,
  type NavigationPopups,
} from "./modal";

/** What the flags read of the window's state groups. */
export interface BusyWindow extends DialogOwners {
  results: { gridBusy: boolean; pageBusy: boolean };
  sessions: { connecting: boolean; running: unknown; refreshing: boolean; anySessionBusy(): boolean; anySessionHasWork(): boolean };
  sources: { sourceSaving: boolean; loadingCredentials: number } & CatalogLoadMarks;
  editor: { fileBusy: boolean };
  projects: { closing: boolean };
  jobs: { activity: { hasActive(): boolean } };
}

/** The workspace controller's state, and the navigation controller's popups. */
export interface BusyScope {
  ready: boolean;
  switching: boolean;
  popups: NavigationPopups & { definitionLoading: boolean };
}

export function busyFlags(state: BusyWindow, { ready, switching, popups }: BusyScope) {
  const { results, sessions, sources, editor, projects, jobs } = state;
  const working =
    results.gridBusy || results.pageBusy || !ready || switching || projects.closing || sessions.connecting || sources.sourceSaving ||
    sources.loadingCredentials > 0 || sessions.running !== null || sessions.refreshing || popups.definitionLoading || editor.fileBusy;
  // Catalog loads hold back project operations, not the console's own actions. The database tools wait for a data
  // source's catalog (the explorer's load or reload), not for the missing details fetched behind the editor's typing.
  const catalogs = catalogLoadRunning(sources);
  const projectWork = jobs.activity.hasActive() || sessions.anySessionBusy() || sessions.anySessionHasWork() || working || catalogs;
  const interfaceBusy = anyDialogOpen(state, popups, NOT_FINDER) || working;
  const ddlExportActionBusy = interfaceBusy || sources.loadingSources.length > 0;
  return {
    /** A dialog is open or window work runs: the workbench's actions wait. */
    interfaceBusy,
    /** A dialog is open; the action finder and the project dialogs are counted apart. */
    dialogOpen: anyDialogOpen(state, popups, NOT_PROJECT_DIALOGS),
    /** A dialog outside the projects widget: the panes and the title bar go inert. */
    externalDialog: anyDialogOpen(state, popups, NOT_EXTERNAL),
    ddlExportActionBusy,
    /** The database tools' gate: any dialog, the action finder included, or window work. */
    ddlExportBusy: ddlExportActionBusy || anyDialogOpen(state, popups),
    /** No project may be switched, created, renamed, removed, imported or exported. */
    projectBusy: anyDialogOpen(state, popups, NOT_PROJECT_WORK) || projectWork,
    /** The project is busy with something other than this dialog (which asks from inside). */
    projectBusyBeside: (...kinds: DialogKind[]) => anyDialogOpen(state, popups, new Set([...NOT_PROJECT_WORK, ...kinds])) || projectWork,
  };
}
