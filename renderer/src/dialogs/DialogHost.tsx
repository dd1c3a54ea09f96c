import { nextFrame } from "../workbench/nextFrame";
import { ActionFinder } from "../commands/ActionFinder";
import type { MenuGroup } from "../commands/menuEntry";
import type { AppContext } from "../workbench/appContext";
import { ConnectionManagerHost } from "../dataSources/ConnectionManagerHost";
import { DialogShell } from "./DialogShell";
import { GettingStarted, ProjectTransferDialog } from "./lazyDialogs";
import { WorkbenchDialogs } from "./WorkbenchDialogs";
import { NavigationPopups } from "../navigation/NavigationPopups";
import { DatabaseToolsHost } from "../tools/DatabaseToolsHost";

/** Mounts every dialog and popup of the window that is not part of a panel. */
export function DialogHost({ app, groups }: { app: AppContext; groups: readonly MenuGroup[] }) {
  const { dialogs, projects, preferences } = app.workspace;
  const { currentProject } = app.projectScope;
  const closeTransfer = () => projects.setProjectTransfer(null);
  const closeGuide = () => dialogs.setGettingStartedOpen(false);
  // The guide blocks commands while open, so its choices run once it has closed.
  const afterGuide = (id: string) => {
    closeGuide();
    nextFrame(() => app.command(id, true));
  };
  return (
    <>
      <WorkbenchDialogs app={app} />
      {dialogs.findAction && (
        <ActionFinder groups={groups} onRun={app.runFinderAction} onClose={() => dialogs.setFindAction(false)} />
      )}
      <NavigationPopups app={app} />
      {dialogs.gettingStartedOpen && (
        <DialogShell onClose={closeGuide}>
          <GettingStarted
            onConnect={() => app.dataSources.openGettingStartedSource("general")}
            onImport={() => app.dataSources.openGettingStartedSource("import")}
            onAiSettings={() => afterGuide("ai.settings")}
            onClose={closeGuide}
          />
        </DialogShell>
      )}
      {projects.projectTransfer && currentProject && (
        <DialogShell onClose={closeTransfer}>
          <ProjectTransferDialog
            mode={projects.projectTransfer}
            project={{ ...currentProject, ...projects.projectSnapshot, id: currentProject.id, name: currentProject.name }}
            projects={app.projectScope.workspace?.projects ?? []}
            preferences={preferences.preferences}
            updatePreferences={preferences.updatePreferences}
            importProject={app.projectScope.projects.importProject}
            onClose={closeTransfer}
          />
        </DialogShell>
      )}
      <ConnectionManagerHost app={app} />
      <DatabaseToolsHost app={app} />
    </>
  );
}
