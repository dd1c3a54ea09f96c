// The cover over the workbench while its project loads, switches or is saved for closing.
import type { AppContext } from "../workbench/appContext";

export function ProjectTransition({ app }: { app: AppContext }) {
  const { error, switching } = app.projectScope;
  const text = error || (app.workspace.projects.closing ? "Saving project…" : switching ? "Switching project…" : "Opening project…");
  return (
    <div className="project-transition" role="status">
      <span className={error ? "spinner stopped" : "spinner"} aria-hidden />
      <span>{text}</span>
    </div>
  );
}
