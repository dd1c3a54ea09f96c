// The window's project scope: the workspace controller, project restore, busy flags, new tabs and the update client.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { flushSync } from "react-dom";
import { commands } from "../api/commands";
import { subscribeEvent } from "../bridge/events";
import { destroyWindow } from "../bridge/shell";
import { claimGettingStarted, DEFAULT_QUERY_SQL } from "../preferences/firstRun";
import { defaultStorage } from "../preferences/storage";
import { initialSourcesState } from "../dataSources/sourcesGroup";
import { markCatalogStale } from "../sql/catalog";
import type { WindowState } from "./windowState";
import { DEFAULT_PROJECT_NAME, nextTabNumber, restoredSelection } from "../records/projectRecords";
import type { ProjectSchemaCache, ProjectWorkspace } from "../records/workspaceRecords";
import { addConsoleTab } from "../workspace/newTab";
import { coldResults, type ProjectSnapshot, type ResultSelection, type WorkspaceTab } from "../records/tabState";
import { takeWorkspaceLoad, workspaceLoadValue } from "../workspace/earlyLoad";
import { useUpdateClient } from "../workspace/useUpdateClient";
import { useWindowGuard } from "./useWindowGuard";
import { useNavigation } from "./useNavigation";
import { WorkspaceController } from "../workspace/workspaceController";
import { keptByRestore } from "./modal";
import { busyFlags } from "./busyFlags";

/** Puts a project into the window's state groups, dropping everything window-local of the previous one. */
function restoreProject(workspace: WindowState, project: ProjectWorkspace): void {
  const { editor, results, sources, projects, dialogs, layout, sessions, assistant, tools } = workspace;
  // The previous project's dialogs and menus close; About, the guide, diagnostics and the update dialog stay.
  const kept = keptByRestore(dialogs.modalRef.current);
  if (kept === null) dialogs.close();
  else if (kept !== dialogs.modalRef.current) dialogs.open(kept);
  dialogs.closePopup();
  // The server-activity view, the plan baseline and the runs and clean-ups waiting for consoles were the previous
  // project's: none of them can act for this one.
  tools.setRequests({ serverMonitor: null });
  results.setShowMonitor(false);
  results.setPlanBaseline(null);
  assistant.aiSessionCleanup.clear();
  sessions.pendingExecution.current = null;
  sessions.sessionExecution.current = null;
  sessions.databaseSessions.sessions.clear();
  sources.catalogRequests.clear();
  sources.sourceLoads.clear();
  projects.projectGeneration.current += 1;

  // Cached catalogs show at once but are reloaded before they are trusted.
  const cache: Record<string, ProjectSchemaCache> = {};
  for (const [id, entry] of Object.entries(project.schemaCache ?? {})) {
    cache[id] = entry.schema.catalog ? { ...entry, schema: markCatalogStale(entry.schema) } : entry;
  }
  // The Data Sources editor, its prompts, loads and errors start over with the project's sources.
  sources.update({ ...initialSourcesState(), profiles: project.profiles, schemaCache: cache });

  results.bumpGridRevision();
  editor.editorStates.clear();
  editor.publishClosedTabs([]);

  const selections: Record<string, ResultSelection> = {};
  const tabs: WorkspaceTab[] = project.tabs.map((tab) => {
    selections[tab.id] = restoredSelection(tab);
    return { ...tab, ...coldResults(tab.pinnedResultRecipes ?? []), error: null };
  });
  results.setResultSelections(() => selections);
  editor.replaceTabs(tabs);
  const active = tabs.find((tab) => tab.id === project.activeTabId) ?? tabs[0] ?? null;
  editor.setActiveId(active?.id ?? null);
  layout.layout.restoreProjectLayout({ id: project.id, sidebarWidth: project.sidebarWidth ?? undefined });
  editor.setHistory(project.history);
  editor.nextTabNumber.current = nextTabNumber(tabs);

  dialogs.setStatusError("");
  const selection = active ? selections[active.id] : { output: true, index: 0 };
  results.setServiceOutput(selection.output);
  results.setStatementIndex(selection.index);
  sources.credentials.resetCredentials();
  sources.managerRequest.current += 1;
}

export function useProjectScope(workspace: WindowState) {
  const { editor, projects, dialogs, results, sessions } = workspace;
  // The controller calls back into the latest render's state; a snapshot taken
  // before the last restore belongs to the previous project and is withheld.
  const latest = useRef<{ snapshot(): ProjectSnapshot | null; restore(project: ProjectWorkspace): void }>({
    snapshot: () => null,
    restore: () => undefined,
  });
  latest.current = {
    snapshot: () => (projects.snapshotGeneration === projects.projectGeneration.current ? projects.projectSnapshot : null),
    restore: (project) => {
      navigation.controller.resetNavigation();
      restoreProject(workspace, project);
    },
  };
  const [controller] = useState(
    () =>
      new WorkspaceController(commands, {
        snapshot: () => latest.current.snapshot(),
        restore: (project) => latest.current.restore(project),
        // Without it the view's change (a store update) would render before the restored state groups.
        together: (apply) => flushSync(apply),
        closeWindow: () => destroyWindow(),
      }),
  );
  const view = useSyncExternalStore(controller.subscribe, controller.getView);
  const navigation = useNavigation(workspace, () => view.workspace?.activeProjectId ?? null);
  // A workspace whose reply is in by the first render is restored by that render itself: the restore's
  // updates re-run the workbench before any of its children render, so the first commit is the project's and the
  // cover never mounts. Once per controller; the load effect below then finds the load started.
  const early = workspaceLoadValue();
  if (early) controller.startWith(early.value);

  useEffect(() => {
    void controller.start(takeWorkspaceLoad());
    const stop = subscribeEvent("projects-changed", controller.projectsChanged);
    return () => {
      stop();
      controller.dispose();
    };
  }, [controller]);

  // The first snapshot of a restored project is the project as it was loaded: nothing to write.
  const restoredGeneration = useRef(projects.snapshotGeneration);
  useEffect(() => {
    if (restoredGeneration.current !== projects.snapshotGeneration) {
      restoredGeneration.current = projects.snapshotGeneration;
      return;
    }
    controller.snapshotChanged();
  }, [controller, projects.projectSnapshot, projects.snapshotGeneration]);

  const updates = useUpdateClient(view.ready, { value: dialogs.modal, open: dialogs.open, close: dialogs.close });
  const currentProject =
    view.workspace?.projects.find((project) => project.id === view.workspace?.activeProjectId) ?? null;

  const busy = busyFlags(workspace, { ready: view.ready, switching: view.switching, popups: navigation.state });
  const { projectBusy, externalDialog } = busy;

  const addTab = useCallback(
    (sql: string = DEFAULT_QUERY_SQL, dataSourceId?: string | null, schemaName?: string | null, independent = false) =>
      addConsoleTab(
        {
          closing: () => projects.closingRef.current,
          locked: () => controller.locked,
          tabs: () => editor.tabsRef.current,
          active: () => editor.active,
          nextTabNumber: editor.nextTabNumber,
          setStatusError: dialogs.setStatusError,
          clearEditorSelection: () => navigation.controller.clearEditorSelection(),
          clearPendingExecution: () => {
            sessions.pendingExecution.current = null;
          },
          closeStatementChooser: () => dialogs.close("statementChooser"),
          closeSourceMenu: () => dialogs.setSourceMenu(false),
          show: (tab) => {
            editor.publishTabs((tabs) => [...tabs, tab]);
            editor.setActiveId(tab.id);
            results.setStatementIndex(0);
          },
        },
        sql,
        dataSourceId,
        schemaName,
        independent,
      ),
    [controller, editor, projects.closingRef, results, dialogs, sessions, navigation.controller],
  );

  // The first-run guide: claimed once per window, when its workspace is shown and nothing else is open.
  const [firstRunChecked, setFirstRunChecked] = useState(false);
  useEffect(() => {
    if (firstRunChecked || !view.ready || !view.workspace || projectBusy || externalDialog || projects.projectDialog) return;
    if (dialogs.gettingStartedChecked.current) return;
    dialogs.gettingStartedChecked.current = true;
    if (claimGettingStarted(controller.workspace ?? view.workspace, dialogs.gettingStartedEligibleAtStartup, defaultStorage())) {
      dialogs.setGettingStartedOpen(true);
    }
    setFirstRunChecked(true);
  }, [firstRunChecked, view.ready, view.workspace, projectBusy, externalDialog, projects.projectDialog, dialogs, controller]);

  const scope = {
    projects: controller,
    navigation,
    ...view,
    updates,
    currentProject,
    projectName: currentProject?.name ?? DEFAULT_PROJECT_NAME,
    ...busy,
    hasGridDrafts: sessions.gridDrafts.current.size > 0,
    transactionPending: (sessions.transaction?.state ?? "idle") !== "idle",
    queryActionsAllowed: view.ready && !view.switching && sessions.running === null && !sessions.refreshing,
    addTab,
    firstRunChecked,
  };
  useWindowGuard(workspace, scope);
  return scope;
}

export type ProjectScope = ReturnType<typeof useProjectScope>;
