import { afterPaint, nextFrame } from "../common/nextFrame";
import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { commands } from "../api/commands";
import { installCommandInput, type CommandInputHandlers } from "../ui/commandInput";
import { commandsHeld, dispatchCommand } from "./dispatcher";
import { windowFacts } from "./commandFacts";
import { DialogHost } from "./DialogHost";
import type { AppContext } from "./appContext";
import { WindowActionsContext, type WindowActions } from "./windowActions";
import { EditorArea } from "./EditorArea";
import { inertIf } from "../common/inert";
import { menuSnapshot, useMenuGroups } from "./menuSnapshot";
import { Navigator } from "./Navigator";
import { RightPane } from "./RightPane";
import { ServicesDock } from "./ServicesDock";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";
import { ProjectTransition } from "./ProjectTransition";
import { closeNavigationPopups } from "./NavigationPopups";
import { useProjectScope } from "./useProjectScope";
import { useWindowControllers } from "./useWindowControllers";
import { useSqlAssistant } from "./useSqlAssistant";
import { useWindowState } from "./windowState";
import { closedByEscape } from "./modal";
import { useAutomaticDetails, useDataSources } from "../dataSources/useDataSources";
import { windowSources } from "./windowSources";
import { SessionBars } from "./SessionBars";
import { useLatestMethods } from "../common/latest";
import { sessionBarsModel } from "./sessionBarsModel";

export const WORKBENCH_PAINTED_MARK = "sorvel-workbench-painted";

export function Workbench() {
  const workspace = useWindowState();
  const projectScope = useProjectScope(workspace);
  const latest = useRef<AppContext | null>(null);
  const dataSources = useDataSources(windowSources(workspace, projectScope, latest));
  const controllers = useWindowControllers(workspace, projectScope, dataSources);
  const { editor, dialogs, layout: layoutGroup, preferences, projects } = workspace;
  const layout = layoutGroup.layout;
  const sqlAssistant = useSqlAssistant(workspace, projectScope, latest);

  useAutomaticDetails(dataSources, {
    sql: editor.active?.sql ?? "",
    sourceId: workspace.sources.selectedSourceId,
    catalog: workspace.sources.selectedMetadata,
    enabled: projectScope.ready && !projects.closing,
  });

  const settling = !projectScope.ready || projectScope.switching || projects.closing;
  const busy = settling || projectScope.interfaceBusy;
  const paneNavigationDisabled =
    settling || workspace.results.gridBusy || projectScope.externalDialog || projects.projectDialog !== null;

  // Stable across renders (memoised panes hold them), each calling this render's version, the latest.
  const methods = useLatestMethods<Omit<WindowActions, "queryExecution" | "editorTabs" | "databaseTools">>({
    async copyText(text) {
      const result = await commands.copyText(text);
      if (!result.ok) dialogs.setStatusError(result.error.message);
      return result.ok;
    },
    async readText() {
      const result = await commands.readText();
      if (!result.ok) {
        dialogs.setStatusError(result.error.message);
        throw new Error(result.error.message);
      }
      return result.value;
    },
    nextQuery(step) {
      const tabs = editor.tabsRef.current;
      if (tabs.length === 0) return;
      const index = Math.max(0, tabs.findIndex((tab) => tab.id === editor.active?.id));
      controllers.editorTabs.selectTab(tabs[(((index + step) % tabs.length) + tabs.length) % tabs.length].id);
    },
    command: (id, fromMenu) => dispatchCommand(id, fromMenu, app),
    menuAction(id) {
      if (id.startsWith("project:")) {
        if (!projectScope.projectBusy) void projectScope.projects.select(id.slice("project:".length));
        return;
      }
      if (id.startsWith("tab:")) {
        controllers.editorTabs.selectTab(id.slice("tab:".length));
        return;
      }
      app.command(id, true);
    },
    runFinderAction(id) {
      const before = { generation: projects.projectGeneration.current, tab: editor.active?.id, sql: editor.active?.sql };
      dialogs.setFindAction(false);
      nextFrame(() => {
        const now = latest.current;
        if (!now) return;
        const active = now.workspace.editor.active;
        if (now.workspace.projects.projectGeneration.current !== before.generation || active?.id !== before.tab || active?.sql !== before.sql) return;
        const last = now.workspace.layout.lastContentFocus.current?.element;
        if (last?.isConnected) last.focus({ preventScroll: true });
        now.menuAction(id);
      });
    },
  });

  // The controllers below are made once per window, so the record keeps its identity.
  const { queryExecution, editorTabs, databaseTools } = controllers;
  const windowActions = useMemo<WindowActions>(
    () => ({ ...methods, queryExecution, editorTabs, databaseTools }),
    [methods, queryExecution, editorTabs, databaseTools],
  );
  const app: AppContext = {
    workspace,
    projectScope,
    dataSources,
    ...controllers,
    sqlAssistant,
    busy,
    paneNavigationDisabled,
    ...windowActions,
  };
  latest.current = app;

  const groups = useMenuGroups(menuSnapshot(workspace, projectScope, busy));

  const handlers = useRef<CommandInputHandlers>({
    command: (id, source) => latest.current?.command(id, source === "native"),
    onEscape: () => undefined,
    blocked: () => false,
    onError: (message) => latest.current?.workspace.dialogs.setStatusError(message),
  });
  handlers.current.onEscape = (overlayOpen) => {
    const navigation = projectScope.navigation.state;
    if (navigation.symbolPopup || navigation.usagesPopup || navigation.definitionLoading) {
      closeNavigationPopups(app);
      return;
    }
    // The popup slot (menus, the projects popup, the shortcuts popover) empties; the modal slot closes its dialog
    // when that dialog has no Escape of its own. A run that waited in the data-source menu goes with the menu.
    if (dialogs.popupRef.current?.kind === "sourceMenu") workspace.sessions.pendingExecution.current = null;
    dialogs.closePopup();
    if (closedByEscape(dialogs.modalRef.current)) dialogs.close();
    if (!overlayOpen) document.querySelector<HTMLElement>("#sql-editor-panel")?.focus({ preventScroll: true });
  };
  handlers.current.blocked = () => commandsHeld(windowFacts(app));

  useEffect(() => {
    const root = layout.workbench.current;
    if (!root) return;
    return installCommandInput(root, handlers);
  }, [layout.workbench]);

  // Marks the first painted workbench for the start-up benchmark: the frame after the first commit.
  useEffect(() => {
    performance.mark("sorvel-workbench-mounted");
    requestAnimationFrame(() => setTimeout(() => performance.mark(WORKBENCH_PAINTED_MARK), 0));
  }, []);

  // A project whose answer is in by the first render mounts the panels once, with it. One still on its way after
  // the cover has painted (a large workspace) gets them mounted under the cover meanwhile, so that its answer only
  // updates them.
  const [panelsEarly, setPanelsEarly] = useState(false);
  const projectReady = useRef(projectScope.ready);
  projectReady.current = projectScope.ready;
  useEffect(() => afterPaint(() => !projectReady.current && setPanelsEarly(true)), []);
  const showPanels = projectScope.ready || panelsEarly;

  const style = {
    "--sql-font-size": `${preferences.editorFontSize}px`,
    "--ai-panel-width": `${layout.sizes.ai}px`,
  } as CSSProperties;

  return (
    <WindowActionsContext.Provider value={windowActions}>
      <div
        className="workbench"
        ref={layout.workbench}
        style={style}
        data-first-run={projectScope.firstRunChecked ? "checked" : "pending"}
        data-getting-started={dialogs.gettingStartedOpen ? "open" : undefined}
      >
        <TitleBar app={app} groups={groups} />
        <div className="workspace-body" {...inertIf(paneNavigationDisabled)}>
          {settling && <ProjectTransition app={app} />}
          {showPanels && (
            <div className="workspace-panels">
              <div
                className="workspace-top"
                style={{ flex: layout.resultsVisible ? `0 0 ${layout.sizes.editor}%` : "1 1 0" }}
              >
                {layout.showSidebar && <Navigator app={app} />}
                <main className="editor-column">
                  <EditorArea app={app} />
                </main>
                <RightPane app={app} />
              </div>
              <ServicesDock app={app} />
            </div>
          )}
        </div>
        <SessionBars model={sessionBarsModel(app)} />
        <StatusBar app={app} />
        <DialogHost app={app} groups={groups} />
      </div>
    </WindowActionsContext.Provider>
  );
}
