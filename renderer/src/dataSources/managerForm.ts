// The Data Sources dialog's form state as one reducer: the configuration being edited, what it was loaded as, its
// marks and lines, and the one operation running on it.
import { baselineOf, duplicateConfig, secretsChanged, type FormBaseline, type HostKeyOffer, type ManagerTab } from "./connectionForm";
import type { ConnectionConfig } from "../records/sourceRecords";
import type { CredentialTransferReport } from "../records/dataGripRecords";

/**
 * What the dialog is doing. Every kind but "idle" and "authorizing" locks the form; "authorizing" is a 1Password
 * request a secret field waits on (up to 90 seconds), shown on the Connect button while the form stays editable.
 */
export type ManagerOperation = "idle" | "loading" | "saving" | "testing" | "removing" | "importing" | "authorizing";

export const locks = (operation: ManagerOperation) => operation !== "idle" && operation !== "authorizing";

export interface ManagerForm {
  config: ConnectionConfig;
  selectedId: string | null;
  tab: ManagerTab;
  baseline: FormBaseline;
  operation: ManagerOperation;
  error: string;
  notice: string;
  reports: CredentialTransferReport[];
  /** Blocking import warnings the user marked as handled. */
  reviewed: boolean;
  /** The shown SSH host key was checked with the server's administrator. */
  verified: boolean;
  /** The host key the last test offered. */
  testedKey: HostKeyOffer | null;
  /** Changes when a configuration is shown, so the connection-string field starts over. */
  quickKey: number;
}

export type ManagerAction =
  /** The user changed the form. */
  | { type: "edit"; config: ConnectionConfig }
  /** A configuration as loaded or saved: the new baseline, marks and lines cleared. */
  | { type: "show"; config: ConnectionConfig; id: string | null; tab?: ManagerTab }
  | { type: "duplicate" }
  /** The user trusted a host key: the form takes its fingerprint and asks again. */
  | { type: "trust"; config: ConnectionConfig }
  | { type: "saved"; id: string; config: ConnectionConfig; notice: string }
  /** The keyring's secret for a changed target, put into the form without marking it edited. */
  | { type: "secretLoaded"; config: (current: ConnectionConfig) => ConnectionConfig }
  /** The unsaved changes were discarded: what the form holds is the baseline. */
  | { type: "keepAsBaseline" }
  | { type: "begin"; operation: ManagerOperation }
  /** An operation ended; with `operation`, only when that one is still what runs. */
  | { type: "end"; operation?: ManagerOperation }
  | { type: "fail"; error: string; tab?: ManagerTab }
  | { type: "hostKey"; offer: HostKeyOffer | null }
  | { type: "clearError"; only?: string }
  | { type: "clearLines" }
  | { type: "notice"; notice: string }
  | { type: "reports"; reports: CredentialTransferReport[] }
  | { type: "tab"; tab: ManagerTab }
  | { type: "reviewed"; reviewed: boolean }
  | { type: "verified"; verified: boolean };

export function managerForm(config: ConnectionConfig, selectedId: string | null, tab: ManagerTab = "general"): ManagerForm {
  return {
    config,
    selectedId,
    tab,
    baseline: baselineOf(config),
    operation: "idle",
    error: "",
    notice: "",
    reports: [],
    reviewed: false,
    verified: false,
    testedKey: null,
    quickKey: 0,
  };
}

const NO_LINES = { error: "", notice: "", reports: [] as CredentialTransferReport[] };

export function reduceManagerForm(state: ManagerForm, action: ManagerAction): ManagerForm {
  switch (action.type) {
    case "edit":
      return {
        ...state,
        ...NO_LINES,
        config: action.config,
        baseline: secretsChanged(state.config, action.config) ? { ...state.baseline, secretsEdited: true } : state.baseline,
        testedKey: null,
      };
    case "show":
      return {
        ...state,
        ...NO_LINES,
        config: action.config,
        selectedId: action.id,
        baseline: baselineOf(action.config),
        tab: action.tab ?? "general",
        reviewed: false,
        verified: false,
        testedKey: null,
        quickKey: state.quickKey + 1,
      };
    case "duplicate":
      return {
        ...state,
        ...NO_LINES,
        config: duplicateConfig(state.config),
        selectedId: null,
        baseline: { text: "", secretsEdited: false },
        tab: "general",
        reviewed: false,
      };
    case "trust":
      return { ...state, ...NO_LINES, config: action.config, testedKey: null, verified: false };
    case "saved":
      return { ...state, selectedId: action.id, config: action.config, baseline: baselineOf(action.config), notice: action.notice };
    case "secretLoaded":
      return { ...state, config: action.config(state.config) };
    case "keepAsBaseline":
      return { ...state, baseline: baselineOf(state.config) };
    case "begin":
      // A 1Password request a field starts never unlocks the form under a running operation.
      return action.operation === "authorizing" && locks(state.operation) ? state : { ...state, operation: action.operation };
    case "end":
      return action.operation && state.operation !== action.operation ? state : { ...state, operation: "idle" };
    case "fail":
      return { ...state, error: action.error, tab: action.tab ?? state.tab };
    case "hostKey":
      return { ...state, testedKey: action.offer };
    case "clearError":
      return action.only !== undefined && state.error !== action.only ? state : { ...state, error: "" };
    case "clearLines":
      return { ...state, ...NO_LINES };
    case "notice":
      return { ...state, notice: action.notice };
    case "reports":
      return { ...state, reports: action.reports };
    case "tab":
      return { ...state, tab: action.tab };
    case "reviewed":
      return { ...state, reviewed: action.reviewed };
    case "verified":
      return { ...state, verified: action.verified };
  }
}
