// AI settings: the provider for SQL chat, the local model download, the cloud endpoint with its key source, access for
// the installed command-line assistants, and the switch for automatic suggestions. Provider state belongs to the
// window (its `ai` property); the dialog keeps only a draft of the cloud settings.
import { Copy, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { CommandResult } from "../../bridge/callCommand";
import { useModalFocus } from "../../ui/modalFocus";
import {
  ENDPOINT_PRESETS,
  chooseKeySource,
  choosePreset,
  draftFromStatus,
  editConfig,
  editKeyFields,
  hasConflict,
  saveRequest,
  sessionKeyPresent,
  typeBaseUrl,
  type CloudDraft,
  type CloudStatus,
  type KeySource,
} from "./aiSettingsDraft";
import type { InstalledId } from "../../records/assistantRecords";
import "./aiSettings.css";
import { messageOf } from "../../text/errorMessage";
import type { InstalledProviderStatus } from "../../records/assistantRecords";
import type { Answer } from "../../api/commandMap";
import type { CloudConfig } from "../../records/assistantRecords";

type Choice = "local" | "cloud" | InstalledId;

interface ModelStatus {
  id: string;
  label?: string;
  ready?: boolean;
  phase?: string | null;
  downloadedBytes?: number | null;
  totalBytes?: number | null;
  sizeBytes?: number;
  recommendedMemoryGB?: number;
}


/** What the dialog uses of the window's AI provider state. */
export interface AiSettingsState {
  status: { models: ModelStatus[]; busy?: boolean } | null;
  cloud: CloudStatus | null;
  choice: Choice;
  modelId: string;
  providerOptions: { id: Choice; label: string; statusTag: string; statusTone: "ready" | "warning" | "off" }[];
  installedStatus: { providers: InstalledProviderStatus[] } | null;
  installedError: string;
  inlineEnabled: boolean;
  error: string;
  setProvider(choice: Choice): void;
  setModel(id: string): void;
  setInlineEnabled(flag: boolean): void;
  setCloud(status: CloudStatus): void;
  configureInstalled(provider: InstalledId, approved: boolean): Promise<string | null>;
  refresh(): Promise<void>;
}

export interface AiSettingsCalls {
  configureAiCloud(config: CloudConfig, sessionApiKey: string | null, expectedRevision: number): Answer<"configure_ai_cloud">;
  downloadAssistantModel(requestId: string, modelId: string): Promise<CommandResult<null>>;
  cancelAssistant(requestId: string): Promise<CommandResult<null>>;
  copyText(text: string): Promise<CommandResult<null>>;
}

const TAB_LABELS: Record<Choice, string> = {
  local: "Local",
  claude: "Claude Code",
  codex: "OpenAI Codex",
  gemini: "Antigravity",
  cloud: "Cloud API",
};
const NAMES: Record<InstalledId, string> = { claude: "Claude Code", codex: "OpenAI Codex", gemini: "Google Antigravity" };
const SIGN_IN: Record<InstalledId, string> = { claude: "claude auth login", codex: "codex login", gemini: "agy" };
const SIGN_IN_HINT: Record<InstalledId, string> = {
  codex: " in Terminal and choose ChatGPT sign-in.",
  gemini: " in Terminal and sign in with Google (system keyring sign-in).",
  claude: " in Terminal to sign in to your Claude account.",
};
const SAVE_FAILED = "Could not save AI provider settings.";
const DOWNLOAD_FAILED = "The model download failed.";
const ACCESS_FAILED = "Could not update assistant access.";

const gigabytes = (bytes: number) => (bytes / 1e9).toFixed(1);

function modelState(model: ModelStatus): string {
  if (model.ready) return "Ready for chat and automatic completion";
  if (model.phase === "downloading" || model.phase === "verifying") {
    const phase = model.phase === "downloading" ? "Downloading" : "Verifying";
    return `${phase} · ${gigabytes(model.downloadedBytes ?? 0)} / ${gigabytes(model.totalBytes ?? model.sizeBytes ?? 0)} GB`;
  }
  return `${gigabytes(model.sizeBytes ?? 0)} GB download · ${model.recommendedMemoryGB ?? 0} GB memory recommended`;
}

export function AiSettings({ ai, onClose, calls }: { ai: AiSettingsState; onClose(): void; calls: AiSettingsCalls }) {
  const [draft, setDraft] = useState<CloudDraft>(() => draftFromStatus(ai.cloud));
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  const [download, setDownload] = useState<{ requestId: string; canceling: boolean } | null>(null);
  const [error, setError] = useState("");
  const tabs = useRef(new Map<Choice, HTMLButtonElement>());
  const downloadRef = useRef(download);
  downloadRef.current = download;

  const close = () => {
    if (busy) return;
    onClose();
  };
  const ref = useModalFocus<HTMLElement>(true, { onEscape: close });

  // Saved settings reload a draft that nobody is editing; only a new status reloads it, never the end of an edit.
  useEffect(() => {
    if (!draft.dirty && !saving) setDraft(draftFromStatus(ai.cloud));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ai.cloud]);

  // Closing the dialog stops its download.
  useEffect(
    () => () => {
      const running = downloadRef.current;
      if (running) void calls.cancelAssistant(running.requestId);
    },
    [calls],
  );

  const edit = (next: CloudDraft) => {
    setDraft(next);
    setSaved(false);
  };
  const conflict = hasConflict(ai.cloud, draft);
  const keyPresent = sessionKeyPresent(ai.cloud, draft);

  const save = async () => {
    const request = saveRequest(draft);
    if (!request || busy || download || conflict) return;
    setBusy(true);
    setSaving(true);
    setError("");
    try {
      const reply = await calls.configureAiCloud(request.config, request.sessionApiKey, request.expectedRevision);
      if (!reply.ok) {
        setError(reply.error.message);
        void ai.refresh();
      } else {
        const status = reply.value;
        setDraft(draftFromStatus(status));
        ai.setCloud(status);
        setSaved(true);
      }
    } catch (thrown) {
      setError(messageOf(thrown, SAVE_FAILED));
    } finally {
      setBusy(false);
      setSaving(false);
    }
  };

  const startDownload = async () => {
    if (busy || ai.status?.busy || !ai.modelId) return;
    const requestId = crypto.randomUUID();
    setBusy(true);
    setDownload({ requestId, canceling: false });
    setError("");
    try {
      const reply = await calls.downloadAssistantModel(requestId, ai.modelId);
      if (!reply.ok) setError(reply.error.message);
      void ai.refresh();
    } catch (thrown) {
      setError(messageOf(thrown, DOWNLOAD_FAILED));
    } finally {
      setDownload(null);
      setBusy(false);
    }
  };

  const cancelDownload = async () => {
    if (!download || download.canceling) return;
    setDownload({ ...download, canceling: true });
    const reply = await calls.cancelAssistant(download.requestId);
    if (!reply.ok) setError(reply.error.message);
  };

  const changeAccess = async (provider: InstalledId, approved: boolean) => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      const refused = await ai.configureInstalled(provider, approved);
      if (refused) setError(refused);
    } catch (thrown) {
      setError(messageOf(thrown, ACCESS_FAILED));
    } finally {
      setBusy(false);
    }
  };

  const chooseTab = (choice: Choice) => {
    ai.setProvider(choice);
    setError("");
    setSaved(false);
    tabs.current.get(choice)?.focus();
  };
  const onTabKey = (event: KeyboardEvent) => {
    const order = ai.providerOptions.map((option) => option.id);
    const at = order.indexOf(ai.choice);
    const moves: Record<string, number> = {
      ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: order.length - 1,
    };
    if (!(event.key in moves) || order.length === 0) return;
    event.preventDefault();
    chooseTab(order[(moves[event.key] + order.length) % order.length]);
  };

  const models = ai.status?.models ?? [];
  const model = models.find((entry) => entry.id === ai.modelId) ?? null;
  const installedChoice = ai.choice !== "local" && ai.choice !== "cloud" ? ai.choice : null;
  const readyModel = models.find((entry) => entry.id === ai.modelId && entry.ready) ?? null;
  const shownError = error || ai.error;

  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <section ref={ref} className="dialog ai-settings-dialog" role="dialog" aria-modal="true" aria-label="AI settings" tabIndex={-1}>
        <header className="dialog-header">
          <div>
            <h2>AI settings</h2>
            <p>Choose a provider for SQL chat and configure automatic typing suggestions.</p>
          </div>
          <button type="button" className="icon-button" aria-label="Close AI settings" disabled={busy} onClick={close}>
            <X size={14} aria-hidden />
          </button>
        </header>
        <div className="dialog-body ai-settings-body">
          <div className="ai-provider-tabs" role="tablist" aria-label="AI provider" onKeyDown={onTabKey}>
            {ai.providerOptions.map((option) => (
              <button
                key={option.id}
                type="button"
                role="tab"
                ref={(element) => {
                  if (element) tabs.current.set(option.id, element);
                  else tabs.current.delete(option.id);
                }}
                aria-selected={ai.choice === option.id}
                tabIndex={ai.choice === option.id ? 0 : -1}
                disabled={busy}
                onClick={() => chooseTab(option.id)}
              >
                <span className={`status-dot ${option.statusTone}`} aria-hidden />
                {TAB_LABELS[option.id]}
                <span className={`status-tag ${option.statusTone}`}>{option.statusTag}</span>
              </button>
            ))}
          </div>
          <div className="ai-provider-panel" role="tabpanel">
            {ai.choice === "local" && (
              <>
                <h3>Local model</h3>
                <p className="note">SQL and schema stay on this computer. The first request loads the model; subsequent requests reuse it.</p>
                <label className="preference-row">
                  <span>Model</span>
                  <select value={ai.modelId} disabled={busy || !ai.status} onChange={(event) => ai.setModel(event.target.value)}>
                    {!ai.status && <option value="">Loading models…</option>}
                    {models.map((entry) => (
                      <option key={entry.id} value={entry.id}>
                        {(entry.label ?? entry.id) + (entry.ready ? " · Downloaded" : "")}
                      </option>
                    ))}
                  </select>
                </label>
                {model && <p className="note ai-model-state">{modelState(model)}</p>}
                {model && !model.ready && (
                  <div className="dialog-actions">
                    {download ? (
                      <button type="button" className="subtle-button" disabled={download.canceling} onClick={() => void cancelDownload()}>
                        {download.canceling ? "Canceling…" : "Cancel download"}
                      </button>
                    ) : (
                      <button type="button" className="primary-button" disabled={busy || ai.status?.busy === true} onClick={() => void startDownload()}>
                        Download model
                      </button>
                    )}
                  </div>
                )}
              </>
            )}
            {ai.choice === "cloud" && (
              <CloudPanel draft={draft} busy={busy} saving={saving} saved={saved} keyPresent={keyPresent} conflict={conflict}
                downloading={download !== null} onEdit={edit} onSave={() => void save()}
                onDiscard={() => {
                  setDraft(draftFromStatus(ai.cloud));
                  setError("");
                  setSaved(false);
                }}
              />
            )}
            {installedChoice && (
              <InstalledPanel id={installedChoice} entry={ai.installedStatus?.providers.find((entry) => entry.id === installedChoice) ?? null}
                known={ai.installedStatus !== null} busy={busy} error={ai.installedError}
                onCopy={(text) => void calls.copyText(text)} onAccess={(approved) => void changeAccess(installedChoice, approved)}
              />
            )}
          </div>
          <div className="ai-suggestion-card">
            <label className="ai-check-row">
              <input type="checkbox" checked={ai.inlineEnabled} onChange={(event) => ai.setInlineEnabled(event.target.checked)} />
              <span>Suggest SQL automatically while typing</span>
            </label>
            <p className="note">
              {installedChoice
                ? readyModel
                  ? `Suggestions use ${readyModel.label ?? readyModel.id} on this computer.`
                  : "Suggestions stay on this computer. Choose Local above to download a model."
                : "Suggestions use the current SQL and relevant cached schema."}
              {" Tab accepts · Escape dismisses."}
            </p>
          </div>
          <details className="ai-suggestion-checks">
            <summary>How suggestions are checked</summary>
            <p className="note">
              Inline suggestions use cached schema and are not checked against PostgreSQL. Chat and Build Query show when PostgreSQL has
              checked a proposal’s syntax and references. These checks do not verify joins, comparisons or whether the SQL answers your
              question. Applying a suggestion edits the SQL; only Run executes it.
            </p>
          </details>
          {shownError && (
            <p className="error" role="alert">
              {shownError}
            </p>
          )}
        </div>
        <div className="dialog-actions">
          <button type="button" className="subtle-button" disabled={busy} onClick={() => void ai.refresh()}>
            Refresh status
          </button>
          <button type="button" className="primary-button" disabled={busy} onClick={close}>
            Done
          </button>
        </div>
      </section>
    </div>
  );
}

interface CloudPanelProps {
  draft: CloudDraft;
  busy: boolean;
  saving: boolean;
  saved: boolean;
  keyPresent: boolean;
  conflict: boolean;
  downloading: boolean;
  onEdit(draft: CloudDraft): void;
  onSave(): void;
  onDiscard(): void;
}

function CloudPanel({ draft, busy, saving, saved, keyPresent, conflict, downloading, onEdit, onSave, onDiscard }: CloudPanelProps) {
  const { config } = draft;
  const cleared = keyPresent && draft.sessionKey === "";
  return (
    <>
      <h3>Compatible cloud provider</h3>
      <p className="note">OpenAI-compatible Chat Completions API.</p>
      <div className="ai-presets" role="group" aria-label="Endpoint presets">
        {ENDPOINT_PRESETS.map((preset) => (
          <button key={preset.label} type="button" className="subtle-button" disabled={busy} onClick={() => onEdit(choosePreset(draft, preset))}>
            {preset.label}
          </button>
        ))}
      </div>
      <label className="preference-row">
        <span>Base URL</span>
        <input value={config.baseUrl} placeholder="https://api.example.com/v1" disabled={busy} onChange={(event) => onEdit(typeBaseUrl(draft, event.target.value))} />
      </label>
      <label className="preference-row">
        <span>Chat model</span>
        <input value={config.model} disabled={busy} onChange={(event) => onEdit(editConfig(draft, { model: event.target.value }))} />
      </label>
      <label className="preference-row">
        <span>Completion model (optional)</span>
        <input value={config.inlineModel} placeholder="Same as chat" disabled={busy}
          onChange={(event) => onEdit(editConfig(draft, { inlineModel: event.target.value }))} />
      </label>
      <label className="preference-row">
        <span>API key source</span>
        <select value={draft.keySource} disabled={busy} onChange={(event) => onEdit(chooseKeySource(draft, event.target.value as KeySource))}>
          <option value="session">For this app session</option>
          <option value="environment">Environment variable</option>
          <option value="onepassword">1Password reference</option>
        </select>
      </label>
      {draft.keySource === "session" ? (
        <>
          <label className="preference-row">
            <span>API key</span>
            <input type="password" autoComplete="off" value={draft.sessionKey ?? ""} disabled={busy}
              placeholder={keyPresent && draft.sessionKey === null ? "Key is set for this session" : "Enter locally here"}
              onChange={(event) => onEdit(editKeyFields(draft, { sessionKey: event.target.value }))} />
          </label>
          {keyPresent && draft.sessionKey !== "" && (
            <button type="button" className="subtle-button" disabled={busy} onClick={() => onEdit(editKeyFields(draft, { sessionKey: "" }))}>
              Clear session key
            </button>
          )}
          <p className="note">
            {cleared
              ? "Saving will remove the session key from this endpoint."
              : "Optional session key stays in memory until Sorvel quits. Use a reference to persist after restart."}
          </p>
        </>
      ) : (
        <>
          <label className="preference-row">
            <span>{draft.keySource === "environment" ? "Variable name" : "Secret reference"}</span>
            <input value={draft.reference} disabled={busy}
              placeholder={draft.keySource === "environment" ? "SORVEL_AI_API_KEY" : "op://vault/item/field"}
              onChange={(event) => onEdit(editKeyFields(draft, { reference: event.target.value }))} />
          </label>
          {draft.keySource === "onepassword" && (
            <label className="preference-row">
              <span>1Password account (optional)</span>
              <input value={draft.account} disabled={busy} onChange={(event) => onEdit(editKeyFields(draft, { account: event.target.value }))} />
            </label>
          )}
          <p className="note">Only the reference is saved. Sorvel resolves its value locally when needed.</p>
        </>
      )}
      <label className="ai-check-row">
        <input type="checkbox" checked={config.approvedForSqlSchema} disabled={busy}
          onChange={(event) => onEdit(editConfig(draft, { approvedForSqlSchema: event.target.checked }))} />
        <span>Allow sending SQL, chat messages and database catalog metadata to this endpoint</span>
      </label>
      <p className="note">
        Sends SQL draft, table structures (DDL, keys, comments, enums), and attached errors or plans. Excludes row values and database credentials.
      </p>
      <label className="ai-check-row">
        <input type="checkbox" checked={config.enabled} disabled={busy} onChange={(event) => onEdit(editConfig(draft, { enabled: event.target.checked }))} />
        <span>Enable this cloud provider</span>
      </label>
      {conflict && (
        <div className="ai-settings-conflict" role="status">
          <p>Saved cloud settings changed. You can review your draft before discarding it.</p>
          <button type="button" className="subtle-button" disabled={busy} onClick={onDiscard}>
            Discard draft and reload settings
          </button>
        </div>
      )}
      <div className="dialog-actions">
        <button type="button" className="primary-button" disabled={busy || downloading || draft.revision === null || conflict} onClick={onSave}>
          {saving ? "Saving…" : "Save cloud settings"}
        </button>
        {saved && <span className="note">Settings saved</span>}
      </div>
    </>
  );
}

interface InstalledPanelProps {
  id: InstalledId;
  entry: InstalledProviderStatus | null;
  known: boolean;
  busy: boolean;
  error: string;
  onCopy(text: string): void;
  onAccess(approved: boolean): void;
}

function InstalledPanel({ id, entry, known, busy, error, onCopy, onAccess }: InstalledPanelProps) {
  const name = NAMES[id];
  const command = SIGN_IN[id];
  const cli = !known ? "Checking this computer…" : entry?.installed ? "Found on this computer" : "Not found on this computer";
  const account = !known
    ? "Checking…"
    : entry?.authDetail
      ? entry.authDetail
      : !entry?.installed
        ? "Install CLI first"
        : entry.authenticated === true
          ? "Signed in"
          : entry.authenticated === false
            ? "Sign in required"
            : "Uses CLI sign-in";
  const approved = entry?.approved === true;
  return (
    <>
      <dl className="ai-installed-facts">
        <dt>CLI</dt>
        <dd title={entry?.binaryPath ?? undefined}>{cli}</dd>
        <dt>Account</dt>
        <dd className={entry?.authenticated === false ? "warning" : undefined}>
          {account}
          <button type="button" className="icon-button" title={`Copy ${command}`} aria-label={`Copy ${command}`} onClick={() => onCopy(command)}>
            <Copy size={12} aria-hidden />
          </button>
        </dd>
        <dt>Access</dt>
        <dd>{approved ? "Allowed" : "Permission required"}</dd>
      </dl>
      <p className="note">
        Run <code>{command}</code>
        {SIGN_IN_HINT[id]} Your CLI account limits apply.
      </p>
      <ul className="ai-installed-scope">
        <li>
          <strong>Included:</strong> Active SQL draft or selection, table structures (DDL, keys, foreign keys, comments, enum values), attached
          errors/plans, and PostgreSQL validation diagnostics for repair.
        </li>
        <li>
          <strong>Excluded:</strong> Table row data, saved database passwords, and SSH keys.
        </li>
        <li>
          <strong>Isolation:</strong> Built-in CLI tools and MCP servers are disabled for text-only SQL chat.
          {id === "codex" && (
            <>
              {" "}Codex may also include your global CLI instructions (such as <code>~/.codex/AGENTS.md</code>).
            </>
          )}
        </li>
      </ul>
      <div className="dialog-actions">
        <button type="button" className="primary-button" disabled={busy || !known || (!approved && !entry?.installed)} onClick={() => onAccess(!approved)}>
          {approved ? `Revoke ${name} access` : `Allow ${name}`}
        </button>
      </div>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
