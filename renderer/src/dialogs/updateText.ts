// What the update and diagnostics dialogs show, as plain functions of their records.
import type { DiagnosticsReport, UpdateStatus } from "../records/serviceRecords";

// A build without an update server and its signing key (the default build and package) offers none.
export const UPDATES_DISABLED = "In-app updates are offered by Sorvel's release builds.";

const PHASE_LINES: Record<string, string> = {
  idle: "Check whether a newer version of Sorvel is available.",
  checking: "Checking for updates…",
  current: "Sorvel is up to date.",
  downloading: "Downloading and verifying the update…",
  preparing: "Saving all project windows before restarting…",
  installing: "Installing the update and restarting Sorvel…",
  error: "The update could not be completed.",
};

export function updateStatusLine(status: UpdateStatus): string {
  if (!status.enabled) return UPDATES_DISABLED;
  if (status.phase === "available") return `Sorvel ${status.availableVersion ?? ""} is available.`;
  if (status.phase === "ready") return `Sorvel ${status.availableVersion ?? ""} is ready to install.`;
  return PHASE_LINES[status.phase] ?? PHASE_LINES.idle;
}

export const isLocked = (phase: string) => phase === "preparing" || phase === "installing";
export const isBusy = (phase: string) => isLocked(phase) || phase === "checking" || phase === "downloading";

const megabytes = (bytes: number) => (bytes / 1_048_576).toFixed(1);

/** "3.2 MB" or "3.2 MB of 10.0 MB". */
export function downloadedText(downloaded: number, total: number | null): string {
  return total ? `${megabytes(downloaded)} MB of ${megabytes(total)} MB` : `${megabytes(downloaded)} MB`;
}

export interface UpdateActions {
  check: boolean;
  download: boolean;
  install: boolean;
}

export function updateActions(status: UpdateStatus): UpdateActions {
  if (!status.enabled) return { check: false, download: false, install: false };
  const held = ["ready", "available", "downloading", "preparing", "installing"];
  return {
    check: !held.includes(status.phase),
    download: status.phase === "available" || (status.phase === "error" && Boolean(status.availableVersion)),
    install: status.phase === "ready",
  };
}

export function diagnosticsFacts(report: DiagnosticsReport): { sorvel: string; system: string; localAi: string } {
  const build = report.revision ? report.revision.slice(0, 7) : "Build identity unavailable";
  const ready = report.models.filter((model) => model.ready).length;
  return {
    sorvel: `${report.appVersion} · ${build}`,
    system: `${report.operatingSystem} ${report.operatingSystemVersion ?? ""} · ${report.architecture}`,
    localAi: report.localAiAvailable ? `${ready} model(s) ready${report.localAiBusy ? " · Working" : ""}` : "Status unavailable",
  };
}
