import type { ReactNode } from "react";
import { X } from "lucide-react";
import { inertIf } from "../common/inert";
import type { AppContext } from "./appContext";
import { TOOL_WINDOWS } from "./toolWindows";

interface ToolWindowFrameProps {
  title: string;
  inert: boolean;
  onHide(): void;
  children: ReactNode;
}

function ToolWindowFrame({ title, inert, onHide, children }: ToolWindowFrameProps) {
  return (
    <aside className="right-tool-window" aria-label={`${title} tool window`} {...inertIf(inert)}>
      <div className="tool-window-heading">
        <h2>{title}</h2>
        <button type="button" className="icon-button" aria-label="Hide right tool window" onClick={onHide}>
          <X size={14} aria-hidden />
        </button>
      </div>
      {children}
    </aside>
  );
}

/** The AI chat, Files or Structure beside the editor, as the tool-window list makes them. */
export function RightPane({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  const shown = layout.rightPanel;
  return (
    <>
      {shown === "ai" && <div className="panel-divider ai-divider" {...layout.divider("ai")} />}
      {TOOL_WINDOWS.map((tool) =>
        tool.kept ? (
          <div key={tool.id} className="ai-panel-slot" id="workspace-ai-chat" hidden={shown !== tool.id} style={{ width: layout.sizes.ai }}>
            {tool.render(app, shown === tool.id)}
          </div>
        ) : (
          shown === tool.id && (
            <ToolWindowFrame key={tool.id} title={tool.title} inert={app.workspace.results.gridBusy} onHide={layout.hideRightPane}>
              {tool.render(app, true)}
            </ToolWindowFrame>
          )
        ),
      )}
    </>
  );
}
