import { memo, useCallback, useMemo } from "react";
import { nextFrame } from "./nextFrame";
import { CircleArrowDown, ChevronDown, Moon, PanelLeft, PanelRight, Search, Sun, Keyboard } from "lucide-react";
import markUrl from "../assets/sorvel-mark.svg";
import { ActionMenu } from "../commands/menus/ActionMenu";
import { ApplicationMenuBar } from "../commands/menus/ApplicationMenuBar";
import type { MenuGroup } from "../commands/menuEntry";
import { ProjectsWidget } from "../workspace/ProjectsWidget";
import type { Theme } from "../preferences/preferences";
import type { AppContext } from "./appContext";

// The menus render only when their entries change, not with every render of the window (a typed key renders it).
const MainMenu = memo(ActionMenu);
const MenuBar = memo(ApplicationMenuBar);
const Projects = memo(ProjectsWidget);

interface ControlProps {
  rightPanel: string | null;
  theme: Theme;
  command: AppContext["command"];
  setTheme(theme: Theme): void;
  /** The version an update check found, while one is known. */
  availableVersion: string | null;
  openUpdates(): void;
}

const ExplorerToggle = memo(function ExplorerToggle({ showSidebar, disabled, command }: {
  showSidebar: boolean;
  disabled: boolean;
  command: AppContext["command"];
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
        title="Find Action (Ctrl+Shift+A)"
        onClick={() => command("navigate.findAction", false)}
      >
        <Search size={14} aria-hidden />
        <span>Search actions</span>
        <kbd>Ctrl+Shift+A</kbd>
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
          entries={[
            { id: "view.ai", label: "AI chat", checked: rightPanel === "ai" },
            { id: "view.files", label: "Files", checked: rightPanel === "files" },
            { id: "view.structure", label: "Structure", checked: rightPanel === "structure" },
          ]}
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

export function TitleBar({ app, groups }: { app: AppContext; groups: readonly MenuGroup[] }) {
  const { layout } = app.workspace.layout;
  const { theme, setTheme } = app.workspace.preferences;
  const mainMenu = useMemo(
    () => groups.map((group) => ({ id: `main:${group.label}`, label: group.label, children: group.entries })),
    [groups],
  );
  const { workspace, currentProject, switching, windowWarning, projects, error } = app.projectScope;
  const projectsScope = useMemo(
    () => ({ workspace, currentProject, switching, windowWarning, projects, error }),
    [workspace, currentProject, switching, windowWarning, projects, error],
  );
  const group = app.workspace.projects;
  const { setOpen: setUpdatesOpen, status: updateStatus } = app.projectScope.updates;
  const openUpdates = useCallback(() => setUpdatesOpen(true), [setUpdatesOpen]);
  return (
    <header className="titlebar">
      <div className="brand" title="Sorvel">
        <img src={markUrl} alt="Sorvel" width={18} height={18} />
        <span>Sorvel</span>
      </div>
      <Projects
        scope={projectsScope}
        projectsOpen={group.projectsOpen}
        setProjectsOpen={group.setProjectsOpen}
        projectWindowMode={group.projectWindowMode}
        setProjectWindowMode={group.setProjectWindowMode}
        projectDialog={group.projectDialog}
        setProjectDialog={group.setProjectDialog}
        command={app.command}
        disabled={app.projectScope.projectBusy}
        dialogApp={group.projectDialog ? app : null}
      />
      <ExplorerToggle showSidebar={layout.showSidebar} disabled={app.paneNavigationDisabled} command={app.command} />
      <MainMenu label="Main menu" className="native-main-menu" entries={mainMenu} onAction={app.menuAction} />
      <MenuBar groups={groups} onAction={app.menuAction} />
      <TitleControls
        rightPanel={layout.rightPanel}
        theme={theme}
        command={app.command}
        setTheme={setTheme}
        availableVersion={updateStatus.availableVersion ?? null}
        openUpdates={openUpdates}
      />
    </header>
  );
}
