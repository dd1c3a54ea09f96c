// The Data Sources dialog: lists the project's data sources and edits, tests, saves, connects, copies and removes them.

import { Copy, Download, Plus, Trash2, X } from "lucide-react";
import { useEffect, useReducer, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { CommandResult } from "../bridge/callCommand";
import type { Commands } from "../api/commands";
import { useModalFocus } from "../ui/modalFocus";
import {
  changeSsh,
  chooseEnvironment,
  filterSources,
  hasUnreviewedBlocking,
  hostKeyApplies,
  hostKeyOffer,
  isDirty,
  sourceName,
  sourceToSave,
  validateForm,
  type HostKeyOffer,
  type ManagerTab,
} from "./connectionForm";
import { BLOCKING_PREFIX, connectionErrorText, newSourceConfig } from "../records/connectionSettings";
import { GeneralTab, SshTab, type ConnectionTabsCalls } from "./ConnectionTabs";
import { DataGripImport, TransferReports, readDataGrip, type DataGripImportCalls } from "./DataGripImport";
import { locks, managerForm, reduceManagerForm, type ManagerOperation } from "./managerForm";
import type { ConnectionStringReading } from "./quickConnect";
import { type ConnectionConfig, type CredentialSecrets, type ImportedSource, type SecretKey, type SecretSource, type SshConfig } from "../records/sourceRecords";
import { withSecretSource } from "./secretSources";
import { SourceBadge } from "./SourceBadge";
import { inertIf } from "../common/inert";
import "../styles/dataSources.css";
import { counted } from "../text/plural";
import type { CredentialTransferReport } from "../records/dataGripRecords";
import type { DataGripImportResult } from "../records/dataGripRecords";

/** The native calls the view makes; its host passes them. */
export type ConnectionManagerCalls = Pick<Commands, "importDataGripFile" | "loadCredentials" | "testConnection"> & ConnectionTabsCalls & DataGripImportCalls;

export interface ConnectionManagerProps {
  calls: ConnectionManagerCalls;
  profiles: ImportedSource[];
  initialConfig: ConnectionConfig;
  initialProfileId: string | null;
  initialTab?: ManagerTab;
  connecting: boolean;
  error: string;
  sshHostKey: HostKeyOffer | null;
  onChoose(id: string): Promise<ConnectionConfig | null | undefined>;
  onSave(source: ImportedSource): Promise<boolean>;
  onConnect(config: ConnectionConfig, id: string): Promise<boolean>;
  onImport(sources: ImportedSource[]): Promise<boolean>;
  onImportCredentials(ids: string[]): Promise<CommandResult<CredentialTransferReport[]>>;
  onRemove(id: string): Promise<boolean>;
  onClearError(): void;
  onClose(): void;
}

export const SAVED_NOTICE =
  "Data source saved. Linked credentials are resolved when connecting; manually entered passwords are stored in the system keyring.";
export const URL_PENDING = "Use or clear the pasted connection string before saving these settings.";
export const ONEPASSWORD_WAITING = "Approve or cancel the request in 1Password. Sorvel waits up to 90 seconds.";
const CREDENTIAL_NOTE =
  "Apply saves credential references and stores manually entered passwords in the system keyring. Linked passwords are read only when connecting.";
const KEYRING_LOAD_FAILED = "Could not load this data source’s passwords from the system keyring.";
const KEYRING_RETAINED = "Enter a password for the selected target. Its previous keyring entry was retained.";

type Prompt = { kind: "remove" } | { kind: "unsaved"; action: () => void | Promise<void> };

const SECRET_MEMBER: Record<SecretKey, keyof CredentialSecrets> = {
  databasePassword: "password",
  sshPassword: "sshPassword",
  sshPassphrase: "sshPassphrase",
};

function withSecret(config: ConnectionConfig, key: SecretKey, secret: string): ConnectionConfig {
  if (key === "databasePassword") return { ...config, password: secret };
  if (!config.ssh) return config;
  return { ...config, ssh: { ...config.ssh, [key === "sshPassword" ? "password" : "passphrase"]: secret } };
}

function listLine(config: ConnectionConfig): string {
  const parts = [config.database, config.host].filter((part) => part && part.trim());
  return parts.join(" · ") + (config.ssh?.enabled ? " · SSH" : "");
}

function moveInList(event: KeyboardEvent<HTMLElement>) {
  const keys = ["ArrowUp", "ArrowDown", "Home", "End"];
  if (!keys.includes(event.key)) return;
  const buttons = Array.from(event.currentTarget.querySelectorAll<HTMLButtonElement>("button.source-list-item"));
  const index = buttons.indexOf(document.activeElement as HTMLButtonElement);
  const last = buttons.length - 1;
  const next = event.key === "Home" ? 0 : event.key === "End" ? last : event.key === "ArrowUp" ? Math.max(0, index - 1) : Math.min(last, index + 1);
  event.preventDefault();
  buttons[next]?.focus();
}

export function ConnectionManager(props: ConnectionManagerProps) {
  const { profiles, connecting, calls } = props;
  const [form, dispatch] = useReducer(reduceManagerForm, null, () =>
    managerForm(props.initialConfig, props.initialProfileId, props.initialTab ?? "general"),
  );
  const { config, selectedId, tab, baseline, operation, error, notice, reports, reviewed, verified, testedKey, quickKey } = form;
  const [urlPending, setUrlPending] = useState(false);
  const [prompt, setPrompt] = useState<Prompt | null>(null);
  const [filter, setFilter] = useState("");
  const [preview, setPreview] = useState<DataGripImportResult | null>(null);
  const changes = useRef(0);
  const root = useRef<HTMLElement | null>(null);

  const selected = profiles.find((profile) => profile.id === selectedId) ?? null;
  const busy = locks(operation);
  const locked = busy || connecting;
  const begin = (next: ManagerOperation) => dispatch({ type: "begin", operation: next });
  const end = () => dispatch({ type: "end" });
  const setError = (message: string) => dispatch({ type: "fail", error: message });
  const setNotice = (message: string) => dispatch({ type: "notice", notice: message });
  const setTab = (next: ManagerTab) => dispatch({ type: "tab", tab: next });
  const setBusy = (next: boolean) => (next ? begin("importing") : end());
  const setAuthorizing = (next: boolean) => (next ? begin("authorizing") : dispatch({ type: "end", operation: "authorizing" }));
  const dirty = isDirty(config, baseline);
  const blocking = hasUnreviewedBlocking(selected, reviewed);
  const shownError = props.error || error;

  const focusField = (label: string) =>
    requestAnimationFrame(() => root.current?.querySelector<HTMLElement>(`.connection-form [aria-label="${label}"]`)?.focus());

  const clearLines = () => {
    dispatch({ type: "clearLines" });
    props.onClearError();
  };

  const change = (next: ConnectionConfig) => {
    changes.current += 1;
    dispatch({ type: "edit", config: next });
    props.onClearError();
  };

  // Shows a configuration as loaded or saved: the new baseline, marks and lines cleared.
  const show = (next: ConnectionConfig, id: string | null, nextTab: ManagerTab = "general") => {
    changes.current += 1;
    dispatch({ type: "show", config: next, id, tab: nextTab });
    props.onClearError();
  };

  const leave = (action: () => void | Promise<void>) => {
    if (locked) return;
    if (dirty) setPrompt({ kind: "unsaved", action });
    else void action();
  };

  const fail = (message: string, failedTab?: ManagerTab) => dispatch({ type: "fail", error: message, tab: failedTab });

  const save = async (connectingToo: boolean, form: ConnectionConfig = config): Promise<ImportedSource | null> => {
    if (busy) return null;
    if (urlPending) {
      fail(URL_PENDING);
      return null;
    }
    const problem = validateForm(form, { connecting: connectingToo, selected, reviewed });
    if (problem) {
      fail(problem.message, problem.tab);
      return null;
    }
    const source = sourceToSave(form, selected, reviewed);
    begin("saving");
    const saved = await props.onSave(source);
    end();
    if (!saved) {
      setError("Could not save the data source.");
      return null;
    }
    changes.current += 1;
    dispatch({ type: "saved", id: source.id, config: source.config, notice: SAVED_NOTICE });
    return source;
  };

  const connect = async (form: ConnectionConfig = config) => {
    if (locked) return;
    const source = await save(true, form);
    if (source) await props.onConnect(source.config, source.id);
  };

  const test = async (form: ConnectionConfig = config) => {
    if (locked || urlPending) return;
    clearLines();
    dispatch({ type: "hostKey", offer: null });
    const problem = validateForm(form, { connecting: true, selected, reviewed });
    if (problem) {
      fail(problem.message, problem.tab);
      return;
    }
    begin("testing");
    const result = await calls.testConnection(form);
    end();
    if (result.ok) {
      const info = result.value;
      setNotice(`Connection successful. PostgreSQL ${info.serverVersion} · ${info.database} · ${info.user}`);
      return;
    }
    setError(connectionErrorText(result.error, form));
    dispatch({ type: "hostKey", offer: hostKeyOffer(result.error, form) });
  };

  const trust = (offer: HostKeyOffer, fromTest: boolean) => {
    if (!verified || locked) return;
    const next = changeSsh(config, { hostKeyFingerprint: offer.fingerprint });
    changes.current += 1;
    dispatch({ type: "trust", config: next });
    props.onClearError();
    if (fromTest) void test(next);
    else void connect(next);
  };

  const choose = async (id: string) => {
    begin("loading");
    const loaded = await props.onChoose(id);
    end();
    if (!loaded) {
      setError(KEYRING_LOAD_FAILED);
      return;
    }
    show(loaded, id);
    focusField("Connection name");
  };

  const changeSecret = (key: SecretKey, secret: string, source: SecretSource | null) => {
    const previous = config.credentialSources?.[key] ?? null;
    let next = withSecret(config, key, secret);
    const sources = withSecretSource(next.credentialSources, key, source);
    next = { ...next, credentialSources: sources };
    if (!sources) delete next.credentialSources;
    change(next);
    if (previous && !source && selectedId) void reloadSecret(key, next);
  };

  // Back to the keyring store: the secret stored for the new target, if the form stays as it is.
  const reloadSecret = async (key: SecretKey, form: ConnectionConfig) => {
    const before = changes.current;
    begin("loading");
    const result = await calls.loadCredentials(selectedId as string, form);
    end();
    if (changes.current !== before) return;
    if (!result.ok) {
      setNotice(KEYRING_RETAINED);
      return;
    }
    const secret = (result.value)[SECRET_MEMBER[key]] ?? "";
    dispatch({ type: "secretLoaded", config: (current) => withSecret(current, key, secret) });
  };

  const quickFill = (reading: ConnectionStringReading) => {
    const next: ConnectionConfig = {
      ...reading.config,
      readOnly: config.readOnly,
      mcpAccess: config.mcpAccess,
      environment: config.environment,
      ssh: config.ssh,
    };
    if (!next.environment) delete next.environment;
    const sources = withSecretSource(config.credentialSources, "databasePassword", null);
    if (sources) next.credentialSources = sources;
    change(next);
    setUrlPending(false);
    if (reading.passwordNeeded) {
      setNotice("Connection details filled. Enter the database password below, or choose 1Password.");
      focusField("Password");
    } else {
      setNotice("Connection details filled. Review the settings, then connect.");
      focusField("Connection name");
    }
  };

  const remove = async () => {
    if (!selectedId) return;
    setPrompt(null);
    begin("removing");
    const removed = await props.onRemove(selectedId);
    end();
    if (!removed) {
      setError("Could not remove the data source.");
      return;
    }
    show(newSourceConfig(), null);
  };

  const importSources = async (sources: ImportedSource[], includePasswords: boolean) => {
    if (locked) return;
    begin("importing");
    const imported = await props.onImport(sources);
    if (!imported) {
      end();
      setError("Could not save the imported data sources.");
      return;
    }
    const count = `Imported ${counted(sources.length, "data source")}.`;
    const withIds = sources.filter((source) => source.sourceId);
    let copyFailure = "";
    let copied: CredentialTransferReport[] = [];
    if (includePasswords && withIds.length > 0) {
      const result = await props.onImportCredentials(withIds.map((source) => source.id));
      if (result.ok) copied = result.value;
      else copyFailure = result.error.message;
    }
    end();
    setPreview(null);
    const first = sources[0];
    const loaded = await props.onChoose(first.id);
    show(loaded ?? first.config, first.id);
    dispatch({ type: "reports", reports: copied });
    if (copyFailure) {
      setError(`Settings imported. Saved passwords could not be copied: ${copyFailure} Retry using Import saved passwords from DataGrip.`);
    }
    setNotice(
      count + (includePasswords && withIds.length === 0 ? " Saved password import requires a DataGrip data source ID." : " Review the settings before connecting."),
    );
  };

  const copySavedPasswords = async () => {
    if (!selected?.sourceId) return;
    begin("importing");
    const result = await props.onImportCredentials([selected.id]);
    const loaded = result.ok ? await props.onChoose(selected.id) : null;
    end();
    if (!result.ok) {
      setError(`Saved passwords could not be copied: ${result.error.message} Your existing settings and saved passwords were retained.`);
      return;
    }
    if (loaded) show(loaded, selected.id);
    dispatch({ type: "reports", reports: result.value });
  };

  const requestClose = () => {
    if (prompt) setPrompt(null);
    else leave(props.onClose);
  };

  // An existing source opens with its name in focus.
  const dialogRef = useModalFocus<HTMLElement>(true, {
    onEscape: requestClose,
    initialFocus: props.initialProfileId ? '.connection-form [aria-label="Connection name"]' : undefined,
  });
  const setRoot = (element: HTMLElement | null) => {
    root.current = element;
    dialogRef(element);
  };

  const offer = testedKey ?? props.sshHostKey;
  const fromTest = testedKey !== null;
  const showKey = hostKeyApplies(offer, config) ? offer : null;
  const connectLabel = connecting ? "Connecting…" : operation === "authorizing" ? "Authorizing…" : operation === "saving" ? "Applying…" : "Connect";
  const name = sourceName(config);
  const visible = filterSources(profiles, filter);

  const promptBox = (children: ReactNode) => (
    <div className="modal-backdrop nested-prompt">
      <div className="confirm-dialog" role="alertdialog" aria-modal="true" aria-label={prompt?.kind === "remove" ? "Remove data source" : "Unsaved data source changes"}>
        {children}
      </div>
    </div>
  );

  return (
    <div
      className="modal-backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) requestClose();
      }}
    >
      <section ref={setRoot} className="dialog connection-manager" role="dialog" aria-modal="true" aria-labelledby="connection-manager-title" tabIndex={-1}>
        <header className="dialog-header">
          <h2 id="connection-manager-title">Data Sources</h2>
          <button type="button" className="icon-button" aria-label="Close connection dialog" disabled={locked} onClick={requestClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <div className="connection-manager-body" {...inertIf(Boolean(prompt))}>
          <aside className="source-column">
            <div className="source-tools">
              <button type="button" className="icon-button" aria-label="Add data source" title="Add data source" disabled={locked} onClick={() => leave(() => show(newSourceConfig(), null))}>
                <Plus size={15} aria-hidden />
              </button>
              <button type="button" className="icon-button" aria-label="Import DataGrip settings" title="Import DataGrip settings" disabled={locked} onClick={() => leave(() => setTab("import"))}>
                <Download size={15} aria-hidden />
              </button>
              <button
                type="button"
                className="icon-button"
                aria-label="Duplicate data source"
                title="Duplicate data source"
                disabled={locked}
                onClick={() =>
                  leave(() => {
                    changes.current += 1;
                    dispatch({ type: "duplicate" });
                    props.onClearError();
                  })
                }
              >
                <Copy size={15} aria-hidden />
              </button>
              <button
                type="button"
                className="icon-button"
                aria-label="Remove saved data source"
                title="Remove saved data source"
                disabled={locked || !selectedId}
                onClick={() =>
                  leave(() => {
                    setNotice("Remove this saved data source?");
                    setPrompt({ kind: "remove" });
                  })
                }
              >
                <Trash2 size={15} aria-hidden />
              </button>
            </div>
            <input type="search" aria-label="Find data source" placeholder="Search" value={filter} onChange={(event) => setFilter(event.target.value)} />
            <div className="source-list" onKeyDown={moveInList}>
              {visible.length === 0 ? (
                <p className="note">{profiles.length === 0 ? "No saved data sources." : "No matching data sources."}</p>
              ) : (
                visible.map((profile) => (
                  <button
                    key={profile.id}
                    type="button"
                    className={profile.id === selectedId ? "source-list-item selected" : "source-list-item"}
                    aria-current={profile.id === selectedId ? "true" : undefined}
                    title={`${profile.config.host}:${profile.config.port}/${profile.config.database}`}
                    disabled={locked}
                    onClick={() => {
                      if (profile.id !== selectedId) leave(() => choose(profile.id));
                    }}
                  >
                    <span className="source-list-name">
                      {profile.config.name}
                      <SourceBadge config={profile.config} compact />
                    </span>
                    <span className="note">{listLine(profile.config)}</span>
                  </button>
                ))
              )}
            </div>
          </aside>
          <form
            className="connection-form"
            onSubmit={(event) => {
              event.preventDefault();
              void connect();
            }}
          >
            <div className="connection-tabs" role="tablist" aria-label="Data source settings">
              {(
                [
                  ["general", "General"],
                  ["ssh", "SSH/SSL"],
                  ["import", "Import DataGrip"],
                ] as const
              ).map(([value, text]) => (
                <button
                  key={value}
                  type="button"
                  role="tab"
                  aria-selected={tab === value}
                  disabled={locked || Boolean(prompt)}
                  onClick={() => (value === "import" && tab !== "import" ? leave(() => setTab("import")) : setTab(value))}
                >
                  {text}
                </button>
              ))}
            </div>
            <div className="connection-form-body">
              {tab === "general" && (
                <GeneralTab
                  calls={calls}
                  config={config}
                  selected={selected}
                  locked={locked}
                  isNew={selectedId === null}
                  quickConnectKey={quickKey}
                  change={change}
                  changeSsh={(delta: Partial<SshConfig>) => change(changeSsh(config, delta))}
                  changeSecret={changeSecret}
                  onOnepasswordBusy={setAuthorizing}
                  onQuickFill={quickFill}
                  onUrlPending={(pending) => {
                    setUrlPending(pending);
                    if (!pending) dispatch({ type: "clearError", only: URL_PENDING });
                  }}
                  openSsh={() => setTab("ssh")}
                  chooseEnvironment={(environment) => change(chooseEnvironment(config, environment))}
                />
              )}
              {tab === "ssh" && (
                <SshTab
                  calls={calls}
                  config={config}
                  selected={selected}
                  locked={locked}
                  connecting={connecting}
                  change={change}
                  changeSsh={(delta: Partial<SshConfig>) => {
                    dispatch({ type: "verified", verified: false });
                    change(changeSsh(config, delta));
                  }}
                  changeSecret={changeSecret}
                  onOnepasswordBusy={setAuthorizing}
                  onError={setError}
                />
              )}
              {tab === "import" && (
                <DataGripImport
                  calls={calls}
                  locked={locked}
                  preview={preview}
                  setPreview={setPreview}
                  setNotice={setNotice}
                  setError={setError}
                  setBusy={setBusy}
                  onImport={importSources}
                />
              )}
              {tab !== "import" && selected && (selected.sourceId || selected.sourcePath) && (
                <section className="datagrip-origin">
                  <p>
                    DataGrip source: {selected.sourcePath ?? `Copied XML · ${selected.sourceId}`}
                  </p>
                  {selected.sourcePath && (
                    <button
                      type="button"
                      className="subtle-button"
                      disabled={locked}
                      onClick={() =>
                        leave(async () => {
                          setTab("import");
                          await readDataGrip(() => calls.importDataGripFile(selected.sourcePath ?? null), { setPreview, setNotice, setError, setBusy });
                        })
                      }
                    >
                      Reload from DataGrip
                    </button>
                  )}
                  {selected.sourceId && (
                    <button type="button" className="subtle-button" disabled={locked} onClick={() => leave(copySavedPasswords)}>
                      Import saved passwords from DataGrip
                    </button>
                  )}
                  <p className="note">
                    Copies this data source’s saved database password and SSH credentials from DataGrip’s keyring entries into Sorvel’s keyring. Copied XML is
                    matched to the original data source ID and connection settings. The system may ask you to allow access.
                  </p>
                </section>
              )}
              {tab !== "import" && (selected?.warnings?.length ?? 0) > 0 && (
                <section className="import-warnings">
                  {selected?.warnings?.map((warning) => (
                    <p key={warning} className="note">
                      {warning.startsWith(BLOCKING_PREFIX) ? warning.slice(BLOCKING_PREFIX.length).trim() : warning}
                    </p>
                  ))}
                  {selected?.warnings?.some((warning) => warning.startsWith(BLOCKING_PREFIX)) && (
                    <label className="check-field">
                      <input type="checkbox" checked={reviewed} disabled={locked} onChange={(event) => dispatch({ type: "reviewed", reviewed: event.target.checked })} />
                      <span>I have adjusted this connection and handled unsupported settings separately.</span>
                    </label>
                  )}
                </section>
              )}
              {tab !== "import" && <p className="note credential-note">{operation === "authorizing" ? ONEPASSWORD_WAITING : CREDENTIAL_NOTE}</p>}
            </div>
            <footer className="connection-footer">
              {shownError && (
                <p className="form-error" role="alert">
                  {shownError}
                </p>
              )}
              {notice && (
                <p className="form-notice" role="status">
                  {notice}
                </p>
              )}
              <TransferReports reports={reports} />
              {showKey && (
                <section className="host-key-region" role="region" aria-label="SSH host verification">
                  <h4>Verify the SSH server key</h4>
                  <p>
                    {showKey.host}:{showKey.port}
                  </p>
                  <code className="fingerprint">{showKey.fingerprint}</code>
                  <label className="check-field">
                    <input type="checkbox" checked={verified} onChange={(event) => dispatch({ type: "verified", verified: event.target.checked })} />
                    <span>I verified this fingerprint with the server administrator.</span>
                  </label>
                  <button type="button" className="subtle-button" disabled={!verified || locked} onClick={() => trust(showKey, fromTest)}>
                    {fromTest ? "Trust fingerprint and test" : "Trust fingerprint and connect"}
                  </button>
                </section>
              )}
              <div className="dialog-actions">
                <button type="button" className="subtle-button" disabled={locked || urlPending || Boolean(prompt) || blocking} onClick={() => void test()}>
                  {operation === "testing" ? "Testing…" : "Test Connection"}
                </button>
                <span className="statusbar-spacer" />
                <button type="button" className="subtle-button" disabled={locked} onClick={requestClose}>
                  Cancel
                </button>
                <button type="button" className="subtle-button" disabled={locked || urlPending || !dirty || Boolean(prompt)} onClick={() => void save(false)}>
                  Apply
                </button>
                <button type="submit" className="primary-button" disabled={locked || urlPending || Boolean(prompt) || blocking}>
                  {connectLabel}
                </button>
              </div>
            </footer>
          </form>
        </div>
        {prompt?.kind === "remove" &&
          promptBox(
            <PromptBody
              text={`Remove ${name}?`}
              error={shownError}
              confirm="Remove"
              onCancel={() => {
                setPrompt(null);
                setNotice("");
              }}
              onConfirm={() => void remove()}
            />,
          )}
        {prompt?.kind === "unsaved" &&
          promptBox(
            <PromptBody
              text={`Apply changes to ${name} before continuing?`}
              error={shownError}
              confirm="Apply changes"
              // After a failed test or connection the settings on show are the failing ones: keeping on editing is
              // the prominent choice, and saving them a deliberate one.
              cautious={shownError !== ""}
              onCancel={() => setPrompt(null)}
              onDiscard={() => {
                const { action } = prompt;
                setPrompt(null);
                dispatch({ type: "keepAsBaseline" });
                void action();
              }}
              onConfirm={async () => {
                const { action } = prompt;
                setPrompt(null);
                if (await save(false)) void action();
              }}
            />,
          )}
      </section>
    </div>
  );
}

function PromptBody({
  text,
  error,
  confirm,
  onCancel,
  onDiscard,
  onConfirm,
  cautious = false,
}: {
  text: string;
  error: string;
  confirm: string;
  cautious?: boolean;
  onCancel(): void;
  onDiscard?(): void;
  onConfirm(): void;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <>
      <p>{text}</p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        <button ref={cancel} type="button" className={cautious ? "primary-button" : "subtle-button"} onClick={onCancel}>
          {cautious ? "Keep Editing" : "Cancel"}
        </button>
        {onDiscard && (
          <button type="button" className="subtle-button" onClick={onDiscard}>
            Discard
          </button>
        )}
        <button type="button" className={cautious ? "subtle-button" : "primary-button"} onClick={onConfirm}>
          {confirm}
        </button>
      </div>
    </>
  );
}

