// The password prompt the modal slot holds, connected to the data-source flows and the navigation it may retry.
import type { SourceCredentialsPrompt } from "../dataSources/sourcesGroup";
import type { AppContext } from "./appContext";
import { held } from "./modal";
import { runPasswordFlow } from "../dialogs/passwordFlow";
import { PasswordPrompt } from "../dialogs/PasswordPrompt";

export function PasswordPromptHost({ app, prompt }: { app: AppContext; prompt: SourceCredentialsPrompt }) {
  const { dialogs, editor, sources } = app.workspace;
  const credentials = sources.credentials;
  const promptSource = sources.profiles.find((source) => source.id === prompt.sourceId) ?? null;
  if (!promptSource) return null;
  return (
    <PasswordPrompt
      sourceName={promptSource.config.name}
      error={prompt.error}
      onCancel={() => {
        dialogs.closeSourceDialog("passwordPrompt");
        // The run, the source request or the definition or usages request that waited for the password is dropped.
        app.queryExecution.abandonWaiting();
      }}
      onConnect={(password) =>
        runPasswordFlow(
          {
            store: (source, typed) => credentials.storeCredentials(source, { ...credentials.rememberedCredentials(source), password: typed }),
            config: (source) => credentials.sourceConfig(source, editor.active?.schemaName ?? null),
            prompt: () => held(dialogs.modalRef.current, "passwordPrompt")?.prompt ?? null,
            setPrompt: (next) =>
              next ? dialogs.openSourceDialog({ kind: "passwordPrompt", prompt: next }) : dialogs.closeSourceDialog("passwordPrompt"),
            pendingCatalogRequest: () => app.projectScope.navigation.controller.getState().pendingCatalogRequest,
            retryCatalog: (request, config) => app.projectScope.navigation.controller.retryCatalog(request, config),
            introspect: (sourceId, config) => app.dataSources.introspectSource(sourceId, true, config),
            refreshObject: (table, sourceId, config) => app.dataSources.refreshObject(table, sourceId, config),
            connectAssistant: async (config) => (await app.sqlAssistant.connectAssistantSource(config)).ok,
            managerConnect: (config, sourceId) => app.queryExecution.managerConnect(config, sourceId),
            connected: () => Boolean(app.workspace.sessions.databaseSession.connection),
            connectError: () => sources.latest.current.connectError,
            clearSourceError: (sourceId) =>
              sources.update((state) => ({ sourceErrors: Object.fromEntries(Object.entries(state.sourceErrors).filter(([id]) => id !== sourceId)) })),
          },
          prompt,
          promptSource,
          password,
        )
      }
    />
  );
}
