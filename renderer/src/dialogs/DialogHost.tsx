import { nextFrame } from "../workbench/nextFrame";
import { ActionFinder } from "../commands/ActionFinder";
import type { MenuGroup } from "../commands/menuEntry";
import type { AppContext } from "../workbench/appContext";
import { ConnectionManagerHost } from "../dataSources/ConnectionManagerHost";
import { DialogShell } from "./DialogShell";
import {
  AiSettings, CompletionSettings, GettingStarted, PreferencesDialog, ProjectTransferDialog, RecoveryDialog, SupportDiagnostics, UpdateDialog,
} from "./lazyDialogs";
import { WorkbenchDialogs } from "./WorkbenchDialogs";
import { NavigationPopups } from "../navigation/NavigationPopups";
import { DatabaseToolsHost } from "../tools/DatabaseToolsHost";
import { QueryAssistantHost } from "../ai/dialogs/QueryAssistantHost";

/** Mounts every dialog and popup of the window that is not part of a panel. */
export function DialogHost({ app, groups }: { app: AppContext; groups: readonly MenuGroup[] }) {
  const { dialogs, projects, preferences, assistant } = app.workspace;
  const { currentProject, updates } = app.projectScope;
  const closeTransfer = () => projects.setProjectTransfer(null);
  const closeGuide = () => dialogs.setGettingStartedOpen(false);
  const recoveryTab = dialogs.recoveryTabId ? app.workspace.editor.tabs.find((tab) => tab.id === dialogs.recoveryTabId) ?? null : null;
  const closeRecovery = () => dialogs.setRecoveryTabId(null);
  // The guide blocks commands while open, so its choices run once it has closed.
  const afterGuide = (id: string) => {
    closeGuide();
    nextFrame(() => app.command(id, true));
  };
  return (
    <>
      {recoveryTab && (
        <DialogShell onClose={closeRecovery}>
          <RecoveryDialog
            edits={recoveryTab.recoveredEdits ?? []}
            onCopy={app.copyText}
            onDiscard={() => {
              app.workspace.editor.publishTabs((tabs) => tabs.map((tab) => (tab.id === recoveryTab.id ? { ...tab, recoveredEdits: [] } : tab)));
              closeRecovery();
            }}
            onClose={closeRecovery}
          />
        </DialogShell>
      )}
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
      {preferences.preferencesOpen && (
        <DialogShell onClose={() => preferences.setPreferencesOpen(false)}>
          <PreferencesDialog
            preferences={preferences.preferences}
            preferencesError={preferences.preferencesError}
            onChange={preferences.updatePreferences}
            onReset={preferences.resetPreferences}
            completion={assistant.completionLearning}
            onClose={() => preferences.setPreferencesOpen(false)}
          />
        </DialogShell>
      )}
      {assistant.completionSettingsOpen && (
        <DialogShell onClose={() => assistant.setCompletionSettingsOpen(false)}>
          <CompletionSettings store={assistant.completionLearning} onClose={() => assistant.setCompletionSettingsOpen(false)} />
        </DialogShell>
      )}
      {assistant.aiSettingsOpen && (
        <DialogShell onClose={() => assistant.setAiSettingsOpen(false)}>
          <AiSettings ai={app.sqlAssistant.ai} onClose={() => assistant.setAiSettingsOpen(false)} />
        </DialogShell>
      )}
      {updates.open && (
        <DialogShell onClose={() => updates.setOpen(false)}>
          <UpdateDialog client={updates} />
        </DialogShell>
      )}
      {dialogs.diagnosticsOpen && (
        <DialogShell onClose={() => dialogs.setDiagnosticsOpen(false)}>
          <SupportDiagnostics onClose={() => dialogs.setDiagnosticsOpen(false)} />
        </DialogShell>
      )}
      <ConnectionManagerHost app={app} />
      <DatabaseToolsHost app={app} />
      <QueryAssistantHost app={app} />
    </>
  );
}
