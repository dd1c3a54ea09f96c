// The window's dialog layer: mounts the dialog its modal slot holds and the dialogs and popups their controllers keep.
import type { ReactNode } from "react";
import { nextFrame } from "../common/nextFrame";
import { ActionFinder } from "../ui/ActionFinder";
import type { MenuGroup } from "../ui/menuEntry";
import type { AppContext } from "./appContext";
import { modalLayers, type Modal, type RenameRequest } from "./modal";
import { PasswordPromptHost } from "./PasswordPromptHost";
import { ConnectionManagerHost } from "./ConnectionManagerHost";
import { QueryActionHost } from "../execution/QueryActionDialogs";
import { About } from "../dialogs/About";
import { DialogShell } from "../ui/DialogShell";
import { GoToLine } from "../dialogs/GoToLine";
import {
  AiSettings, CompletionSettings, GettingStarted, PreferencesDialog, ProjectTransferDialog, RecoveryDialog, SupportDiagnostics, UpdateDialog,
} from "./lazyDialogs";
import { RenameDialog } from "../dialogs/RenameDialog";
import { SchemaToolsHost } from "../schemaTools/SchemaToolsHost";
import { UnsavedChanges } from "../dialogs/UnsavedChanges";
import { WorkbenchDialogs } from "./WorkbenchDialogs";
import { NavigationPopups } from "./NavigationPopups";
import { DatabaseToolsHost } from "./DatabaseToolsHost";
import { QueryAssistantHost } from "./QueryAssistantHost";
import { commands } from "../api/commands";

/** The rename dialog's confirm: true when it may close; a refusal is thrown with the sentence it shows. */
function rename(app: AppContext, request: RenameRequest, name: string): Promise<boolean> {
  switch (request.kind) {
    case "result":
      return app.editorTabs.renameResult(request.id, request.index ?? 0, name);
    case "source":
      return app.dataSources.renameSource(request.id, name);
    case "tab":
      app.workspace.editor.publishTabs((tabs) => tabs.map((tab) => (tab.id === request.id ? { ...tab, name } : tab)));
      return Promise.resolve(true);
  }
}

/** The dialog the window's modal slot holds, connected to its controller. */
function SlotDialog({ modal, app, groups }: { modal: Modal; app: AppContext; groups: readonly MenuGroup[] }): ReactNode {
  const { dialogs, projects, preferences, assistant, editor } = app.workspace;
  const close = () => dialogs.close(modal.kind);
  switch (modal.kind) {
    case "about":
      return <About onClose={close} />;
    case "rename":
      return (
        <RenameDialog
          kind={modal.request.kind}
          current={modal.request.current}
          onClose={close}
          onRename={(name) => rename(app, modal.request, name)}
        />
      );
    case "goToLine":
      return (
        <GoToLine
          initial={modal.initial}
          onCancel={close}
          onGo={(line, column) => {
            close();
            editor.editor.current?.gotoPosition(line, column);
            editor.editor.current?.focus();
          }}
        />
      );
    case "actionFinder":
      return <ActionFinder groups={groups} onRun={app.runFinderAction} onClose={close} />;
    case "queryAssistant":
      return <QueryAssistantHost app={app} />;
    case "statementChooser":
    case "parameters":
    case "analyzeConfirmation":
      return <QueryActionHost actions={app.queryActions} />;
    case "recovery": {
      const tab = editor.tabs.find((entry) => entry.id === modal.tabId);
      if (!tab) return null;
      return (
        <DialogShell onClose={close}>
          <RecoveryDialog
            edits={tab.recoveredEdits ?? []}
            onCopy={app.copyText}
            onDiscard={() => {
              editor.publishTabs((tabs) => tabs.map((entry) => (entry.id === tab.id ? { ...entry, recoveredEdits: [] } : entry)));
              close();
            }}
            onClose={close}
          />
        </DialogShell>
      );
    }
    case "gettingStarted": {
      // The guide blocks commands while open, so its choices run once it has closed.
      const afterGuide = (id: string) => {
        close();
        nextFrame(() => app.command(id, true));
      };
      return (
        <DialogShell onClose={close}>
          <GettingStarted
            onConnect={() => app.dataSources.openGettingStartedSource("general")}
            onImport={() => app.dataSources.openGettingStartedSource("import")}
            onAiSettings={() => afterGuide("ai.settings")}
            onClose={close}
          />
        </DialogShell>
      );
    }
    case "projectTransfer": {
      const current = app.projectScope.currentProject;
      if (!current) return null;
      return (
        <DialogShell onClose={close}>
          <ProjectTransferDialog
            calls={commands}
            mode={modal.mode}
            project={{ ...current, ...projects.projectSnapshot, id: current.id, name: current.name }}
            projects={app.projectScope.workspace?.projects ?? []}
            preferences={preferences.preferences}
            updatePreferences={preferences.updatePreferences}
            importProject={app.projectScope.projects.importProject}
            onClose={close}
          />
        </DialogShell>
      );
    }
    case "preferences":
      return (
        <DialogShell onClose={close}>
          <PreferencesDialog
            preferences={preferences.preferences}
            preferencesError={preferences.preferencesError}
            onChange={preferences.updatePreferences}
            onReset={preferences.resetPreferences}
            completion={assistant.completionLearning}
            onClose={close}
          />
        </DialogShell>
      );
    case "completionSettings":
      return (
        <DialogShell onClose={close}>
          <CompletionSettings store={assistant.completionLearning} onClose={close} />
        </DialogShell>
      );
    case "aiSettings":
      return (
        <DialogShell onClose={close}>
          <AiSettings ai={app.sqlAssistant.ai} calls={commands} onClose={close} />
        </DialogShell>
      );
    case "update":
      return (
        <DialogShell onClose={close}>
          <UpdateDialog client={app.projectScope.updates} />
        </DialogShell>
      );
    case "diagnostics":
      return (
        <DialogShell onClose={close}>
          <SupportDiagnostics calls={commands} onClose={close} />
        </DialogShell>
      );
    case "unsavedChanges": {
      const { prompt } = modal;
      const tab = editor.tabs.find((entry) => entry.id === prompt.tabId);
      if (!tab) return null;
      return (
        <UnsavedChanges
          tabName={tab.name}
          error={prompt.error}
          fileBusy={editor.fileBusy}
          offerSaveAs={prompt.saveFailed}
          onCancel={app.editorTabs.cancelClosing}
          onDiscard={() => void app.editorTabs.discardClosingTab()}
          onSave={(saveAs) => void app.editorTabs.saveClosingTab(saveAs)}
        />
      );
    }
    case "backupRestore":
    case "ddlExport":
      return <DatabaseToolsHost app={app} />;
    case "schemaTool": {
      const { sources } = app.workspace;
      return (
        <SchemaToolsHost
          request={modal.request}
          schemaNames={(sourceId) => {
            const cached = sources.schemaCache[sourceId]?.schema as { schemas?: unknown } | undefined;
            return Array.isArray(cached?.schemas) ? cached.schemas.filter((name): name is string => typeof name === "string") : [];
          }}
          load={(sourceId, schema) => app.databaseTools.loadToolSchema(sourceId, schema)}
          openSql={(sql, sourceId, schema) => app.databaseTools.openSchemaSql(sql, sourceId, schema)}
          close={() => app.databaseTools.closeSchemaTools()}
        />
      );
    }
    case "projectDialog":
      // The projects widget shows its dialogs beside its trigger, where focus returns when they close.
      return null;
    case "dataSources":
      return <ConnectionManagerHost app={app} />;
    case "passwordPrompt":
      return <PasswordPromptHost app={app} prompt={modal.prompt} />;
    default:
      return modal satisfies never;
  }
}

/** A rename dialog is one instance per renamed thing; every other dialog one per kind. */
function slotKey(modal: Modal): string {
  if (modal.kind !== "rename") return modal.kind;
  const { kind, id, index } = modal.request;
  return `rename:${kind}:${id}:${index ?? ""}`;
}

/**
 * Mounts every dialog and popup of the window that is not part of a panel: what the modal slot holds (a dialog a
 * data-source dialog covers stays mounted under it, keeping what the user typed), the popup slot and the navigation
 * popups.
 */
export function DialogHost({ app, groups }: { app: AppContext; groups: readonly MenuGroup[] }) {
  const layers = modalLayers(app.workspace.dialogs.modal).reverse();
  return (
    <>
      {layers.map((modal) => (
        <SlotDialog key={slotKey(modal)} modal={modal} app={app} groups={groups} />
      ))}
      <WorkbenchDialogs app={app} />
      <NavigationPopups app={app} />
    </>
  );
}
