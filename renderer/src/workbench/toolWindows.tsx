// The tool windows of the right pane, in one list: the pane, the title bar's chooser, the View menu and the
// dispatcher's view ids all read them here.
import type { ReactNode } from "react";
import { AiChatSlot } from "./AiChatSlot";
import type { AppContext } from "./appContext";
import { FilesPane } from "./FilesPane";
import { StructureOutline } from "./StructureOutline";
import type { RightPanel } from "./useWorkbenchLayout";
import { paneView, useLatestMethods } from "../common/latest";

export type ToolWindowId = Exclude<RightPanel, null>;

export interface ToolWindow {
  id: ToolWindowId;
  /** Its heading in the pane and its entry in the title bar's right-pane chooser. */
  title: string;
  command: `view.${ToolWindowId}`;
  /** Kept mounted while hidden once shown (the chat keeps its conversation); the others mount when chosen. */
  kept: boolean;
  /** The pane's host: picks what the pane shows from the window. */
  render(app: AppContext, shown: boolean): ReactNode;
}

const Files = paneView("FilesPane", FilesPane);
const Structure = paneView("StructureOutline", StructureOutline);

function FilesHost({ app }: { app: AppContext }) {
  const navigation = app.projectScope.navigation;
  const { editor } = app.workspace;
  const actions = useLatestMethods({
    onOpenFile: () => void app.editorTabs.openSqlFile(),
    onAddFolder: () => void navigation.controller.changeProjectFolder(),
    onRemoveFolder: (path: string) => void navigation.controller.changeProjectFolder(path),
    onRefresh: () => void navigation.controller.refreshProjectFiles(),
    onOpenProjectFile: (path: string) => void navigation.controller.openProjectFile(path),
    onSelectTab: (id: string) => app.editorTabs.selectTab(id),
  });
  return (
    <Files
      projectId={app.projectScope.currentProject?.id ?? null}
      projectName={app.projectScope.projectName}
      files={navigation.state.projectFiles}
      loading={navigation.state.projectFilesLoading}
      error={navigation.state.projectFilesError}
      folderBusy={navigation.state.projectFolderBusy}
      fileBusy={editor.fileBusy}
      tabs={editor.tabs}
      activeTabId={editor.active?.id ?? null}
      {...actions}
    />
  );
}

function StructureHost({ app }: { app: AppContext }) {
  const { editor } = app.workspace;
  const active = editor.active;
  const actions = useLatestMethods({
    onGo: (offset: number) => {
      editor.editor.current?.selectRange(offset, offset);
      editor.editor.current?.focus();
    },
  });
  return (
    <>
      <p className="tool-window-subject">{active ? `${active.name}.sql` : "No open file"}</p>
      {active && <Structure sql={active.sql} onGo={actions.onGo} />}
    </>
  );
}

export const TOOL_WINDOWS: readonly ToolWindow[] = [
  { id: "ai", title: "AI chat", command: "view.ai", kept: true, render: (app, shown) => <AiChatSlot app={app} visible={shown} /> },
  { id: "files", title: "Files", command: "view.files", kept: false, render: (app) => <FilesHost app={app} /> },
  { id: "structure", title: "Structure", command: "view.structure", kept: false, render: (app) => <StructureHost app={app} /> },
];

/** The tool window a view id shows, or null for any other id. */
export function toolWindowOf(commandId: string): ToolWindow | null {
  return TOOL_WINDOWS.find((tool) => tool.command === commandId) ?? null;
}
