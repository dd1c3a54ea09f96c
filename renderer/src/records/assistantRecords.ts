// The assistants' status and answer records as the native side writes them: local models, the cloud provider,
// the installed assistants, a generated query and a chat answer.
import type { TableInfo } from "../sql/catalog";

export type InstalledId = "codex" | "gemini" | "claude";

export interface LocalModelStatus {
  id: string;
  label?: string;
  ready?: boolean;
}

export interface LocalStatus {
  models: LocalModelStatus[];
  memoryGB?: number;
}

/** Where the cloud key comes from when it is not a session key. */
export interface SecretSource {
  provider: "environment" | "onepassword";
  variable?: string;
  reference?: string;
  account?: string;
}

export interface CloudConfig {
  enabled: boolean;
  baseUrl: string;
  model: string;
  inlineModel?: string;
  approvedForSqlSchema: boolean;
  secretSource?: SecretSource | null;
}

export interface CloudStatus {
  config: CloudConfig;
  sessionKeyPresent?: boolean;
  revision?: number;
}

export interface InstalledProviderStatus {
  id: InstalledId;
  installed: boolean;
  approved: boolean;
  authenticated?: boolean | null;
  authDetail?: string | null;
  binaryPath?: string | null;
  revision?: number;
}

export interface InstalledStatus {
  revision: number;
  providers: InstalledProviderStatus[];
}

export type QueryMode = "generate" | "explain" | "fix" | "modify";

export interface AssistantModel {
  id: string;
  label: string;
  bytes?: number;
  memoryGB?: number;
  present?: boolean;
  ready?: boolean;
  downloaded?: number;
  phase?: string | null;
  error?: string | null;
}

export interface AssistantStatus {
  models: AssistantModel[];
  memoryGB?: number;
  busy?: boolean;
}

export interface GeneratedQuery {
  sql: string;
  modelId: string;
  elapsedMs?: number;
  validated: boolean;
  contextTables: TableInfo[];
  mode: QueryMode;
  explanation: string | null;
}

export interface ChatResponse {
  text: string;
  sql: string | null;
  validated: boolean;
  validationError: string | null;
  elapsedMs: number;
  contextTables: TableInfo[];
  schemaInspected: boolean;
  catalogTableCount: number | null;
}

/** An inline completion; `skipped` when the assistant chose to offer nothing. */
export interface InlineResponse {
  text: string;
  elapsedMs: number;
  skipped: boolean;
}
