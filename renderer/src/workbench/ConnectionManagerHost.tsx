// The Data Sources dialog the modal slot holds, connected to the data-source flows.

import { lazy } from "react";
import { DialogShell } from "../ui/DialogShell";
import type { AppContext } from "./appContext";
import { commands } from "../api/commands";

// Its own chunk, fetched the first time the dialog opens.
const ConnectionManager = lazy(() => import("../dataSources/ConnectionManager").then((module) => ({ default: module.ConnectionManager })));

export function ConnectionManagerHost({ app }: { app: AppContext }) {
  const { sources, sessions, dialogs } = app.workspace;
  const { dataSources } = app;
  const profileOf = (id: string | null) => (id ? sources.profilesRef.current.find((profile) => profile.id === id) ?? null : null);
  const editing = profileOf(sources.managerId);
  // Closed without Connect (Close, Cancel, Escape): a run or request that waited here is dropped with it.
  const close = () => {
    app.queryExecution.abandonWaiting();
    dialogs.closeSourceDialog("dataSources");
  };
  return (
    <DialogShell onClose={close}>
      <ConnectionManager
        calls={commands}
        key={sources.managerRequest.current}
        profiles={sources.profiles}
        initialConfig={editing ? sources.credentials.savedProfileConfig(editing) : sources.config}
        initialProfileId={editing?.id ?? null}
        initialTab={sources.managerInitialTab}
        connecting={sessions.connecting}
        error={sources.connectError}
        sshHostKey={sources.sshHostKey}
        onChoose={async (id) => {
          const profile = profileOf(id);
          if (!profile || !(await sources.credentials.ensureCredentials(profile))) return undefined;
          const current = profileOf(id);
          return current ? sources.credentials.savedProfileConfig(current) : undefined;
        }}
        onSave={dataSources.saveProfile}
        onConnect={app.queryExecution.managerConnect}
        onImport={dataSources.importProfiles}
        onImportCredentials={sources.credentials.importDataGripCredentials}
        onRemove={dataSources.removeProfile}
        onClearError={() => {
          sources.update({ connectError: "" });
          dialogs.setStatusError("");
        }}
        onClose={close}
      />
    </DialogShell>
  );
}
