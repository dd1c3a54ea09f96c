// The cover over the workbench while its project loads, switches or is saved for closing; a failure to open stays
// on it without a spinner, since nothing is loading any more.
import { AlertTriangle } from "lucide-react";
import type { AppContext } from "./appContext";

export function ProjectTransition({ app }: { app: AppContext }) {
  const { error, switching } = app.projectScope;
  if (error) {
    return (
      <div className="project-transition failed" role="alert">
        <AlertTriangle size={16} aria-hidden />
        <span>{error}</span>
      </div>
    );
  }
  const text = app.workspace.projects.closing ? "Saving project…" : switching ? "Switching project…" : "Opening project…";
  return (
    <div className="project-transition" role="status">
      <span className="spinner" aria-hidden />
      <span>{text}</span>
    </div>
  );
}
