import type { ReactNode } from "react";
import { X } from "lucide-react";
import { inertIf } from "./inert";
import type { AppContext } from "./appContext";
import { FilesPane } from "./FilesPane";
import { StructureOutline } from "./StructureOutline";
import { AiChatSlot } from "../ai/AiChatSlot";

interface EditorHandle {
  selectRange(from: number, to: number): void;
  focus(): void;
}

// The editor's handle, once the editor component has mounted.
function goToOffset(app: AppContext, offset: number) {
  const handle = (app.workspace.editor as { editor?: { current?: EditorHandle | null } }).editor?.current;
  handle?.selectRange(offset, offset);
  handle?.focus();
}

function ToolWindow({ app, title, label, children }: { app: AppContext; title: string; label: string; children: ReactNode }) {
  return (
    <aside className="right-tool-window" aria-label={label} {...inertIf(app.workspace.results.gridBusy)}>
      <div className="tool-window-heading">
        <h2>{title}</h2>
        <button type="button" className="icon-button" aria-label="Hide right tool window" onClick={() => app.workspace.layout.layout.hideRightPane()}>
          <X size={14} aria-hidden />
        </button>
      </div>
      {children}
    </aside>
  );
}

/** The AI chat, Files or Structure beside the editor. */
export function RightPane({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  const active = app.workspace.editor.active;
  const navigation = app.projectScope.navigation;
  return (
    <>
      {layout.rightPanel === "ai" && <div className="panel-divider ai-divider" {...layout.divider("ai")} />}
      <div className="ai-panel-slot" id="workspace-ai-chat" hidden={layout.rightPanel !== "ai"} style={{ width: layout.sizes.ai }}>
        <AiChatSlot app={app} visible={layout.rightPanel === "ai"} />
      </div>
      {layout.rightPanel === "files" && (
        <ToolWindow app={app} title="Files" label="Files tool window">
          <FilesPane
            projectId={app.projectScope.currentProject?.id ?? null}
            projectName={app.projectScope.projectName}
            files={navigation.state.projectFiles}
            loading={navigation.state.projectFilesLoading}
            error={navigation.state.projectFilesError}
            folderBusy={navigation.state.projectFolderBusy}
            fileBusy={app.workspace.editor.fileBusy}
            tabs={app.workspace.editor.tabs}
            activeTabId={active?.id ?? null}
            onOpenFile={() => void app.editorTabs.openSqlFile()}
            onAddFolder={() => void navigation.controller.changeProjectFolder()}
            onRemoveFolder={(path) => void navigation.controller.changeProjectFolder(path)}
            onRefresh={() => void navigation.controller.refreshProjectFiles()}
            onOpenProjectFile={(path) => void navigation.controller.openProjectFile(path)}
            onSelectTab={(id) => app.editorTabs.selectTab(id)}
          />
        </ToolWindow>
      )}
      {layout.rightPanel === "structure" && (
        <ToolWindow app={app} title="Structure" label="Structure tool window">
          <p className="tool-window-subject">{active ? `${active.name}.sql` : "No open file"}</p>
          {active && <StructureOutline sql={active.sql} onGo={(offset) => goToOffset(app, offset)} />}
        </ToolWindow>
      )}
    </>
  );
}
