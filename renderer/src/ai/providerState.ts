// The AI provider choice of a window: the stored choice, the status of each kind of provider, and what the AI screens
// derive from them (the chat provider, the inline provider, readiness, the reason when not ready, where data goes).
import type { Provider } from "./chatConversation";
import type { CloudStatus, InstalledId, InstalledStatus, LocalStatus } from "../records/assistantRecords";

export type ProviderChoice = "local" | "cloud" | "codex" | "gemini" | "claude";

export const PROVIDER_KEY = "sorvel-ai-provider";
export const LOCAL_MODEL_KEY = "sorvel-local-model";
export const INLINE_KEY = "sorvel-ai-inline";
export const CLOUD_REVISION_KEY = "sorvel-ai-cloud-revision";

export const INSTALLED_NAMES: Record<InstalledId, string> = { codex: "OpenAI Codex", gemini: "Google Antigravity", claude: "Claude Code" };
export const SIGN_IN_COMMANDS: Record<InstalledId, string> = { claude: "claude auth login", codex: "codex login", gemini: "agy" };

export interface ProviderOption {
  id: ProviderChoice;
  label: string;
  category: "local" | "installed" | "cloud";
  ready: boolean;
  statusTag: string;
  statusTone: "ready" | "warning" | "off";
  detail: string;
}

export interface InstalledAuth {
  installed: boolean;
  approved: boolean;
  authenticated: boolean | null;
  authDetail: string | null;
  binaryPath: string | null;
}

export interface DerivedProviderState {
  provider: Provider;
  providerLabel: string;
  providerOptions: ProviderOption[];
  installedAuth: InstalledAuth | null;
  authWarning: string | null;
  recipient: string;
  ready: boolean;
  unavailableReason: string;
  inlineProvider: Provider;
  inlineReady: boolean;
  inlineUnavailable: string;
  grantRevision: number;
}

export function readChoice(value: string | null): ProviderChoice {
  return value === "cloud" || value === "codex" || value === "gemini" || value === "claude" ? value : "local";
}

export function validLocalStatus(value: unknown): value is LocalStatus {
  return typeof value === "object" && value !== null && Array.isArray((value as LocalStatus).models);
}

/** The stored model when listed, else the recommended one for the memory, else the first ready or listed model. */
export function preferredLocalModel(status: LocalStatus | null, stored: string): string {
  if (!status) return "";
  const { models } = status;
  if (stored && models.some((m) => m.id === stored)) return stored;
  const recommended = (status.memoryGB ?? 0) >= 16 ? "qwen-coder-7b" : "qwen-coder-compact";
  const listed = models.find((m) => m.id === recommended);
  if (listed?.ready) return recommended;
  return models.find((m) => m.ready)?.id ?? listed?.id ?? models[0]?.id ?? "";
}

function loopbackHost(hostname: string): boolean {
  return hostname === "localhost" || hostname === "[::1]" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(hostname);
}

/** The parsed base URL when it is a safe endpoint, else null. */
function cloudUrl(baseUrl: string): URL | null {
  // eslint-disable-next-line no-control-regex
  if (baseUrl.length > 2048 || /[\u0000-\u001f\u007f]/.test(baseUrl)) return null;
  let url: URL;
  try {
    url = new URL(baseUrl);
  } catch {
    return null;
  }
  if (url.username || url.password || url.search || url.hash || baseUrl.includes("?") || baseUrl.includes("#")) return null;
  if (url.protocol === "https:") return url;
  return url.protocol === "http:" && loopbackHost(url.hostname) ? url : null;
}

export function cloudReady(cloud: CloudStatus | null): boolean {
  const config = cloud?.config;
  return Boolean(config?.enabled && config.approvedForSqlSchema && config.model?.trim() && cloudUrl(config.baseUrl ?? ""));
}

function cloudOrigin(cloud: CloudStatus | null): string {
  return cloudUrl(cloud?.config.baseUrl ?? "")?.origin ?? "";
}

const CLOUD_REASON = "Configure and enable a cloud provider in AI settings.";
const LOCAL_INLINE_REASON = "Download a local model in AI settings for automatic suggestions.";
const LOADING_REASON = "Loading local models…";
const LOCAL_CHAT_REASON = "Download a local model in AI settings to enable chat and automatic suggestions.";

/** Everything the AI screens derive from the choice and the three statuses. */
export function deriveProviderState(
  choice: ProviderChoice,
  local: LocalStatus | null,
  cloud: CloudStatus | null,
  installed: InstalledStatus | null,
  modelId: string,
): DerivedProviderState {
  const model = local?.models.find((m) => m.id === modelId) ?? null;
  const localReady = Boolean(model?.ready);
  const localLabel = model?.label || "Local AI";
  const isCloud = choice === "cloud";
  const inlineProvider: Provider = isCloud ? { kind: "cloud" } : { kind: "local", modelId };
  const inlineReady = isCloud ? cloudReady(cloud) : localReady;
  const inlineUnavailable = isCloud ? CLOUD_REASON : local ? LOCAL_INLINE_REASON : LOADING_REASON;
  const entry = (id: InstalledId) => installed?.providers.find((p) => p.id === id) ?? null;

  const options: ProviderOption[] = [
    localReady
      ? { id: "local", label: localLabel, category: "local", ready: true, statusTag: "Ready", statusTone: "ready", detail: "On this computer" }
      : { id: "local", label: localLabel, category: "local", ready: false, statusTag: "Download", statusTone: "off", detail: "Download a local model" },
  ];
  for (const id of ["claude", "codex", "gemini"] as const) {
    const status = entry(id);
    const label = INSTALLED_NAMES[id];
    const base = { id, label, category: "installed" as const };
    if (!status) options.push({ ...base, ready: false, statusTag: "Checking…", statusTone: "off", detail: "Checking CLI installation" });
    else if (!status.installed) options.push({ ...base, ready: false, statusTag: "Not found", statusTone: "off", detail: "CLI not found on this computer" });
    else if (status.authenticated === false) {
      options.push({ ...base, ready: false, statusTag: "Sign in", statusTone: "warning", detail: status.authDetail || "Sign in from Terminal" });
    } else if (status.approved) {
      options.push({ ...base, ready: true, statusTag: "Ready", statusTone: "ready", detail: status.authDetail || "Installed CLI ready" });
    } else options.push({ ...base, ready: false, statusTag: "Allow", statusTone: "warning", detail: "Permission required" });
  }
  const cloudIsReady = cloudReady(cloud);
  const cloudLabel = cloud?.config.model?.trim() || "Cloud API";
  options.push(
    cloudIsReady
      ? { id: "cloud", label: cloudLabel, category: "cloud", ready: true, statusTag: "Ready", statusTone: "ready", detail: cloudOrigin(cloud) }
      : { id: "cloud", label: cloudLabel, category: "cloud", ready: false, statusTag: "Set up", statusTone: "off", detail: "OpenAI-compatible API" },
  );

  if (choice === "local" || choice === "cloud") {
    const providerLabel = isCloud ? cloud?.config.model?.trim() || "Cloud AI" : localLabel;
    const ready = isCloud ? cloudIsReady : localReady;
    return {
      provider: inlineProvider,
      providerLabel,
      providerOptions: options,
      installedAuth: null,
      authWarning: null,
      recipient: isCloud && cloudIsReady ? cloudOrigin(cloud) : providerLabel,
      ready,
      unavailableReason: isCloud ? CLOUD_REASON : local ? LOCAL_CHAT_REASON : inlineUnavailable,
      inlineProvider,
      inlineReady,
      inlineUnavailable,
      grantRevision: -1,
    };
  }
  const status = entry(choice);
  const name = INSTALLED_NAMES[choice];
  const revision = status?.revision ?? installed?.revision ?? -1;
  const ready = Boolean(status?.approved && status.installed);
  const unavailableReason = !status
    ? "Check installed assistant status in AI settings."
    : status.installed
      ? `Allow ${name} to share SQL and table structures.`
      : `Install ${name} and sign in to its CLI, then refresh AI settings.`;
  const installedAuth: InstalledAuth = {
    installed: Boolean(status?.installed),
    approved: Boolean(status?.approved),
    authenticated: status?.authenticated ?? null,
    authDetail: status?.authDetail ?? null,
    binaryPath: status?.binaryPath ?? null,
  };
  return {
    provider: { kind: "installed", provider: choice, revision },
    providerLabel: name,
    providerOptions: options,
    installedAuth,
    authWarning: status?.installed && status.authenticated === false ? status.authDetail || `Sign in to ${name} in Terminal.` : null,
    recipient: name,
    ready,
    unavailableReason,
    inlineProvider,
    inlineReady,
    inlineUnavailable,
    grantRevision: revision,
  };
}
