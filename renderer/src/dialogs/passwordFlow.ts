// The password prompt's Connect: the password is stored, then the request that asked for it goes on by itself.
import type { ConnectionConfig, ImportedSource } from "../records/sourceRecords";
import type { SourceCredentialsPrompt } from "../dataSources/sourcesGroup";
import { waitingResume } from "../dataSources/waitingRequest";
import type { CatalogRequest } from "../navigation/navigationController";
import type { CatalogRelation } from "../sql/partialCatalog";

export const PASSWORD_NOT_SAVED = "The password could not be saved to the system keyring. Check the status message and retry.";

export interface PasswordFlowHost {
  /** Stores the password with the source's remembered secrets. */
  store(source: ImportedSource, password: string): Promise<boolean>;
  /** The source's settings with its remembered secrets. */
  config(source: ImportedSource): ConnectionConfig;
  /** The prompt shown now (a failure of the retried request may have replaced it). */
  prompt(): SourceCredentialsPrompt | null;
  setPrompt(prompt: SourceCredentialsPrompt | null): void;
  pendingCatalogRequest(): CatalogRequest | null;
  retryCatalog(request: CatalogRequest, config: ConnectionConfig): Promise<void>;
  introspect(sourceId: string, config: ConnectionConfig): Promise<boolean>;
  refreshObject(table: CatalogRelation, sourceId: string, config: ConnectionConfig): Promise<boolean>;
  /** Connects the query assistant's source for it: true when connected. */
  connectAssistant(config: ConnectionConfig): Promise<boolean>;
  /** Connects the console (and runs an execution that waited for it). */
  managerConnect(config: ConnectionConfig, sourceId: string): Promise<boolean>;
  connected(): boolean;
  connectError(): string;
  /** Drops the source's failure shown in the explorer once its request went through. */
  clearSourceError(sourceId: string): void;
}

/** Runs the prompt's request with the typed password; true when the prompt may close. */
export async function runPasswordFlow(host: PasswordFlowHost, prompt: SourceCredentialsPrompt, source: ImportedSource, password: string): Promise<boolean> {
  if (!(await host.store(source, password))) {
    host.setPrompt({ ...prompt, error: PASSWORD_NOT_SAVED });
    return false;
  }
  const config = host.config(source);
  const retried = async (run: () => Promise<unknown>) => {
    await run();
    // A request that failed again asked for the password anew: that prompt, with its error, stays.
    if (host.prompt() !== prompt) return false;
    host.setPrompt(null);
    host.clearSourceError(source.id);
    return true;
  };
  const resume = waitingResume(prompt);
  const pending = host.pendingCatalogRequest();
  if (resume.kind === "catalog" && pending && pending.kind === resume.request && pending.owner.sourceId === source.id) {
    return retried(() => host.retryCatalog(pending, config));
  }
  if (resume.kind === "assistant") {
    if (!(await host.connectAssistant(config))) return false;
    host.setPrompt(null);
    host.clearSourceError(source.id);
    return true;
  }
  if (resume.kind === "introspect") return retried(() => host.introspect(source.id, config));
  if (resume.kind === "object") return retried(() => host.refreshObject(resume.table, source.id, config));
  const connected = await host.managerConnect(config, source.id);
  if (connected && host.connected()) {
    host.setPrompt(null);
    return true;
  }
  const error = host.connectError();
  if (error) host.setPrompt({ ...prompt, error });
  return false;
}
