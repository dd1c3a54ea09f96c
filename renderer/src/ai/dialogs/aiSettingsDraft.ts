// The editable copy of the cloud AI settings in the AI settings dialog: where it came from (the saved revision), the
// key source fields, and the session key field, which is never filled from saved data.
import type { CloudStatus, SecretSource } from "../../records/assistantRecords";


export type { CloudStatus, SecretSource };

/** The draft's settings: every member present, unlike a saved status from an older file. */
export interface CloudConfig {
  enabled: boolean;
  baseUrl: string;
  model: string;
  inlineModel: string;
  approvedForSqlSchema: boolean;
  secretSource: SecretSource | null;
}

export type KeySource = "session" | "environment" | "onepassword";

export interface CloudDraft {
  config: CloudConfig;
  revision: number | null;
  keySource: KeySource;
  reference: string;
  account: string;
  // null: untouched (nothing is sent); "": remove the session key; otherwise the key typed here.
  sessionKey: string | null;
  dirty: boolean;
}

export interface EndpointPreset {
  label: string;
  baseUrl: string;
  model: string;
}

export const ENDPOINT_PRESETS: readonly EndpointPreset[] = [
  { label: "OpenAI", baseUrl: "https://api.openai.com/v1", model: "gpt-4.1" },
  { label: "OpenRouter", baseUrl: "https://openrouter.ai/api/v1", model: "anthropic/claude-sonnet-4" },
  { label: "Local Ollama", baseUrl: "http://localhost:11434/v1", model: "qwen2.5-coder:14b" },
];

const EMPTY_CONFIG: CloudConfig = {
  enabled: false,
  baseUrl: "",
  model: "",
  inlineModel: "",
  approvedForSqlSchema: false,
  secretSource: null,
};

export function draftFromStatus(status: CloudStatus | null): CloudDraft {
  const config = status?.config ? { ...EMPTY_CONFIG, ...status.config, inlineModel: status.config.inlineModel ?? "" } : EMPTY_CONFIG;
  const source = config.secretSource ?? null;
  return {
    config: { ...config, secretSource: source },
    revision: typeof status?.revision === "number" ? status.revision : null,
    keySource: source?.provider ?? "session",
    reference: source?.provider === "environment" ? source.variable ?? "" : source?.reference ?? "",
    account: source?.provider === "onepassword" ? source.account ?? "" : "",
    sessionKey: null,
    dirty: false,
  };
}

// A new endpoint starts without approval or key source: they were given for the old one.
function forNewEndpoint(draft: CloudDraft, baseUrl: string, model: string): CloudDraft {
  return {
    ...draft,
    config: { ...draft.config, baseUrl, model, approvedForSqlSchema: false, secretSource: null },
    keySource: "session",
    reference: "",
    account: "",
    sessionKey: "",
    dirty: true,
  };
}

export function choosePreset(draft: CloudDraft, preset: EndpointPreset): CloudDraft {
  return forNewEndpoint(draft, preset.baseUrl, draft.config.model.trim() ? draft.config.model : preset.model);
}

export function typeBaseUrl(draft: CloudDraft, baseUrl: string): CloudDraft {
  return forNewEndpoint(draft, baseUrl, draft.config.model);
}

export function editConfig(draft: CloudDraft, change: Partial<CloudConfig>): CloudDraft {
  return { ...draft, config: { ...draft.config, ...change }, dirty: true };
}

export function chooseKeySource(draft: CloudDraft, keySource: KeySource): CloudDraft {
  return { ...draft, keySource, reference: "", account: "", sessionKey: "", dirty: true };
}

export function editKeyFields(draft: CloudDraft, change: Partial<Pick<CloudDraft, "reference" | "account" | "sessionKey">>): CloudDraft {
  return { ...draft, ...change, dirty: true };
}

/** The saved key counts only for the endpoint it was given for. */
export function sessionKeyPresent(status: CloudStatus | null, draft: CloudDraft): boolean {
  return status?.sessionKeyPresent === true && status.config.baseUrl === draft.config.baseUrl;
}

/** Another window saved newer settings while this draft was being edited. */
export function hasConflict(status: CloudStatus | null, draft: CloudDraft): boolean {
  return draft.dirty && draft.revision !== null && typeof status?.revision === "number" && status.revision !== draft.revision;
}

export interface CloudSave {
  config: CloudConfig;
  sessionApiKey: string | null;
  expectedRevision: number;
}

export function saveRequest(draft: CloudDraft): CloudSave | null {
  if (draft.revision === null) return null;
  const reference = draft.reference.trim();
  const secretSource: SecretSource | null =
    draft.keySource === "environment"
      ? { provider: "environment", variable: reference }
      : draft.keySource === "onepassword"
        ? { provider: "onepassword", reference, account: draft.account.trim() }
        : null;
  return {
    config: {
      ...draft.config,
      baseUrl: draft.config.baseUrl.trim(),
      model: draft.config.model.trim(),
      inlineModel: draft.config.inlineModel.trim(),
      secretSource,
    },
    sessionApiKey: draft.keySource === "session" ? draft.sessionKey : null,
    expectedRevision: draft.revision,
  };
}
