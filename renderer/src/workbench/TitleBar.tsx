import { memo, useCallback, useMemo } from "react";
import { nextFrame } from "../common/nextFrame";
import { CircleArrowDown, ChevronDown, Moon, PanelLeft, PanelRight, Search, Sun, Keyboard } from "lucide-react";
import markUrl from "../assets/sorvel-mark.svg";
import { ActionMenu } from "../ui/menus/ActionMenu";
import { ApplicationMenuBar } from "../ui/menus/ApplicationMenuBar";
import type { MenuGroup } from "../ui/menuEntry";
import { ProjectsWidget, type ProjectsWidgetProps } from "./ProjectsWidget";
import { ProjectDialog } from "./lazyDialogs";
import type { Theme } from "../preferences/preferences";
import type { AppContext } from "./appContext";
import { paneView } from "../common/latest";
import { TOOL_WINDOWS } from "./toolWindows";
import type { RightPanel } from "./useWorkbenchLayout";
import { useWindowActions, type WindowActions } from "./windowActions";
import { commandShortcut } from "../ui/commands";

// The menus render only when their entries change, not with every render of the window (a typed key renders it).
const MainMenu = memo(ActionMenu);
const MenuBar = memo(ApplicationMenuBar);
const Projects = memo(ProjectsWidget);

interface ControlProps {
  rightPanel: RightPanel;
  theme: Theme;
  command: WindowActions["command"];
  setTheme(theme: Theme): void;
  /** The version an update check found, while one is known. */
  availableVersion: string | null;
  openUpdates(): void;
}

const ExplorerToggle = memo(function ExplorerToggle({ showSidebar, disabled, command }: {
  showSidebar: boolean;
  disabled: boolean;
  command: WindowActions["command"];
}) {
  return (
    <button
      type="button"
      className="pane-toggle explorer-toggle"
      aria-label="Explorer"
      title={showSidebar ? "Hide explorer" : "Show explorer"}
      aria-pressed={showSidebar}
      aria-controls="workspace-explorer"
      disabled={disabled}
      onClick={() => command("view.toggleExplorer", false)}
    >
      <PanelLeft size={15} aria-hidden />
    </button>
  );
});

// The controls right of the menus; memoised, so a key typed in the editor does not render them.
const TitleControls = memo(function TitleControls({ rightPanel, theme, command, setTheme, availableVersion, openUpdates }: ControlProps) {
  const other = theme === "dark" ? "light" : "dark";
  return (
    <>
      <div className="titlebar-spacer" />
      <button
        type="button"
        className="icon-button find-action-button"
        aria-label="Find Action"
        title={`Find Action (${commandShortcut("navigate.findAction")})`}
        onClick={() => command("navigate.findAction", false)}
      >
        <Search size={14} aria-hidden />
        <span>Search actions</span>
        <kbd>{commandShortcut("navigate.findAction")}</kbd>
      </button>
      <div className="right-pane-controls" role="group" aria-label="Right pane">
        <button
          type="button"
          className="pane-toggle ai-chat-toggle"
          aria-label="AI chat"
          title={rightPanel === "ai" ? "Hide AI chat" : "Show AI chat"}
          aria-pressed={rightPanel === "ai"}
          aria-controls="workspace-ai-chat"
          onClick={() => command("view.ai", false)}
        >
          <PanelRight size={15} aria-hidden />
        </button>
        <ActionMenu
          label="Choose right pane"
          icon={<ChevronDown size={14} aria-hidden />}
          entries={TOOL_WINDOWS.map((tool) => ({ id: tool.command, label: tool.title, checked: rightPanel === tool.id }))}
          onAction={(id) => {
            command(id, true);
            nextFrame(() =>
              document.querySelector<HTMLElement>(".right-pane-controls .action-menu > button")?.focus(),
            );
          }}
        />
      </div>
      <button
        type="button"
        className="icon-button theme-toggle"
        aria-label={`Switch to ${other} theme`}
        title={`Switch to ${other} theme`}
        onClick={() => setTheme(other)}
      >
        {theme === "dark" ? <Sun size={15} aria-hidden /> : <Moon size={15} aria-hidden />}
      </button>
      {availableVersion !== null && (
        <button
          type="button"
          className="subtle-button update-button"
          aria-label="Sorvel update"
          title={`Sorvel ${availableVersion} is available`}
          onClick={openUpdates}
        >
          <CircleArrowDown size={14} aria-hidden />
          <span>Update</span>
        </button>
      )}
      <button
        type="button"
        className="subtle-button help-button"
        aria-label="Keyboard shortcuts"
        onClick={() => command("help.shortcuts", false)}
      >
        <Keyboard size={15} aria-hidden />
      </button>
    </>
  );
});

interface TitleBarViewProps {
  groups: readonly MenuGroup[];
  projects: ProjectsWidgetProps["scope"];
  projectsGroup: Pick<
    ProjectsWidgetProps,
    "projectsOpen" | "setProjectsOpen" | "projectWindowMode" | "setProjectWindowMode" | "projectDialog" | "setProjectDialog"
  >;
  projectsDisabled: boolean;
  renderProjectDialog: ProjectsWidgetProps["renderDialog"];
  showSidebar: boolean;
  paneNavigationDisabled: boolean;
  rightPanel: RightPanel;
  theme: Theme;
  setTheme(theme: Theme): void;
  /** The version an update check found, while one is known. */
  availableVersion: string | null;
  openUpdates(): void;
}

/** The title bar from what it shows; a key typed in the editor changes none of it, so it does not render. */
export const TitleBarView = paneView("TitleBarView", function TitleBarView(props: TitleBarViewProps) {
  const { groups, projectsGroup } = props;
  const { command, menuAction } = useWindowActions();
  const mainMenu = useMemo(
    () => groups.map((group) => ({ id: `main:${group.label}`, label: group.label, children: group.entries })),
    [groups],
  );
  return (
    <header className="titlebar">
      <div className="brand" title="Sorvel">
        <img src={markUrl} alt="Sorvel" width={18} height={18} />
        <span>Sorvel</span>
      </div>
      <Projects
        scope={props.projects}
        {...projectsGroup}
        command={command}
        disabled={props.projectsDisabled}
        renderDialog={props.renderProjectDialog}
      />
      <ExplorerToggle showSidebar={props.showSidebar} disabled={props.paneNavigationDisabled} command={command} />
      <MainMenu label="Main menu" className="native-main-menu" entries={mainMenu} onAction={menuAction} />
      <MenuBar groups={groups} onAction={menuAction} />
      <TitleControls
        rightPanel={props.rightPanel}
        theme={props.theme}
        command={command}
        setTheme={props.setTheme}
        availableVersion={props.availableVersion}
        openUpdates={props.openUpdates}
      />
    </header>
  );
});

/** Picks the title bar's fields from the window. */
export function TitleBar({ app, groups }: { app: AppContext; groups: readonly MenuGroup[] }) {
  const { layout } = app.workspace.layout;
  const { theme, setTheme } = app.workspace.preferences;
  const { workspace, currentProject, switching, windowWarning, projects, error } = app.projectScope;
  const projectsScope = useMemo(
    () => ({ workspace, currentProject, switching, windowWarning, projects, error }),
    [workspace, currentProject, switching, windowWarning, projects, error],
  );
  const { projectsOpen, setProjectsOpen, projectWindowMode, setProjectWindowMode, projectDialog, setProjectDialog } = app.workspace.projects;
  const projectsGroup = useMemo(
    () => ({ projectsOpen, setProjectsOpen, projectWindowMode, setProjectWindowMode, projectDialog, setProjectDialog }),
    [projectsOpen, setProjectsOpen, projectWindowMode, setProjectWindowMode, projectDialog, setProjectDialog],
  );
  const { setOpen: setUpdatesOpen, status: updateStatus } = app.projectScope.updates;
  const openUpdates = useCallback(() => setUpdatesOpen(true), [setUpdatesOpen]);
  return (
    <TitleBarView
      groups={groups}
      projects={projectsScope}
      projectsGroup={projectsGroup}
      projectsDisabled={app.projectScope.projectBusy}
      renderProjectDialog={projectDialog ? (dialogProps) => <ProjectDialog app={app} {...dialogProps} /> : null}
      showSidebar={layout.showSidebar}
      paneNavigationDisabled={app.paneNavigationDisabled}
      rightPanel={layout.rightPanel}
      theme={theme}
      setTheme={setTheme}
      availableVersion={updateStatus.availableVersion ?? null}
      openUpdates={openUpdates}
    />
  );
}
