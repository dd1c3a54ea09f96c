import { memo, useCallback, useMemo, useRef } from "react";
import { nextFrame } from "./nextFrame";
import { ChevronDown, Moon, PanelLeft, PanelRight, Search, Sun, Keyboard } from "lucide-react";
import markUrl from "../assets/sorvel-mark.svg";
import { ActionMenu } from "../commands/menus/ActionMenu";
import { ApplicationMenuBar } from "../commands/menus/ApplicationMenuBar";
import type { MenuGroup } from "../commands/menuEntry";
import { ProjectsWidget } from "../workspace/ProjectsWidget";
import type { AppContext } from "./appContext";

// The menus render only when their entries change, not with every render of the window (a typed key renders it).
const MainMenu = memo(ActionMenu);
const MenuBar = memo(ApplicationMenuBar);

export function TitleBar({ app, groups }: { app: AppContext; groups: readonly MenuGroup[] }) {
  const { layout } = app.workspace.layout;
  const { theme } = app.workspace.preferences;
  const other = theme === "dark" ? "light" : "dark";
  const mainMenu = useMemo(
    () => groups.map((group) => ({ id: `main:${group.label}`, label: group.label, children: group.entries })),
    [groups],
  );
  // Stable for the memoised menus, and always the latest render's action.
  const menuAction = useRef(app.menuAction);
  menuAction.current = app.menuAction;
  const onMenuAction = useCallback((id: string) => menuAction.current(id), []);
  return (
    <header className="titlebar">
      <div className="brand" title="Sorvel">
        <img src={markUrl} alt="Sorvel" width={18} height={18} />
        <span>Sorvel</span>
      </div>
      <ProjectsWidget app={app} />
      <button
        type="button"
        className="pane-toggle explorer-toggle"
        aria-label="Explorer"
        title={layout.showSidebar ? "Hide explorer" : "Show explorer"}
        aria-pressed={layout.showSidebar}
        aria-controls="workspace-explorer"
        disabled={app.paneNavigationDisabled}
        onClick={() => app.command("view.toggleExplorer", false)}
      >
        <PanelLeft size={15} aria-hidden />
      </button>
      <MainMenu label="Main menu" className="native-main-menu" entries={mainMenu} onAction={onMenuAction} />
      <MenuBar groups={groups} onAction={onMenuAction} />
      <div className="titlebar-spacer" />
      <button
        type="button"
        className="icon-button find-action-button"
        aria-label="Find Action"
        title="Find Action (Ctrl+Shift+A)"
        onClick={() => app.command("navigate.findAction", false)}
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
          title={layout.rightPanel === "ai" ? "Hide AI chat" : "Show AI chat"}
          aria-pressed={layout.rightPanel === "ai"}
          aria-controls="workspace-ai-chat"
          onClick={() => app.command("view.ai", false)}
        >
          <PanelRight size={15} aria-hidden />
        </button>
        <ActionMenu
          label="Choose right pane"
          icon={<ChevronDown size={14} aria-hidden />}
          entries={[
            { id: "view.ai", label: "AI chat", checked: layout.rightPanel === "ai" },
            { id: "view.files", label: "Files", checked: layout.rightPanel === "files" },
            { id: "view.structure", label: "Structure", checked: layout.rightPanel === "structure" },
          ]}
          onAction={(id) => {
            app.command(id, true);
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
        onClick={() => app.workspace.preferences.setTheme(other)}
      >
        {theme === "dark" ? <Sun size={15} aria-hidden /> : <Moon size={15} aria-hidden />}
      </button>
      <button
        type="button"
        className="subtle-button help-button"
        aria-label="Keyboard shortcuts"
        onClick={() => app.command("help.shortcuts", false)}
      >
        <Keyboard size={15} aria-hidden />
      </button>
    </header>
  );
}
