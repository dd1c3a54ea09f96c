// The records of the window's services: server activity, support diagnostics and the updater's status.

export interface ServerBackend {
  pid: number;
  user: string;
  database: string;
  application: string;
  client: string;
  state: string;
  wait: string;
  stateSeconds: number;
  transactionSeconds: number | null;
  blockedBy: number[];
  query: string;
}

export interface ServerActivityReply {
  signalled?: boolean | null;
  backends: ServerBackend[];
}

export interface BackendSignal {
  pid: number;
  terminate: boolean;
}

export interface DiagnosticsReport {
  appVersion: string;
  revision: string | null;
  operatingSystem: string;
  operatingSystemVersion: string | null;
  architecture: string;
  localAiAvailable: boolean;
  localAiBusy: boolean;
  models: { ready: boolean }[];
}

export interface UpdateStatus {
  revision: number;
  phase: string;
  currentVersion: string;
  availableVersion: string | null;
  notes: string | null;
  downloaded: number;
  total: number | null;
  error: string | null;
  enabled: boolean;
}
