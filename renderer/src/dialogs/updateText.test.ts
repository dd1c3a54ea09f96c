import { describe, expect, it } from "vitest";
import { INITIAL_UPDATE_STATUS } from "../workspace/updateClient";
import { diagnosticsFacts, downloadedText, updateActions, updateStatusLine, UPDATES_DISABLED } from "./updateText";
import type { UpdateStatus } from "../records/serviceRecords";

const status = (change: Partial<UpdateStatus>): UpdateStatus => ({ ...INITIAL_UPDATE_STATUS, enabled: true, ...change });

describe("the update dialog's texts and actions", () => {
  it("names the phase, or only the fixed sentence when updates are off", () => {
    expect(updateStatusLine(status({ phase: "available", availableVersion: "1.1.0" }))).toBe("Sorvel 1.1.0 is available.");
    expect(updateStatusLine(status({ phase: "ready", availableVersion: "1.1.0" }))).toBe("Sorvel 1.1.0 is ready to install.");
    expect(updateStatusLine(status({ phase: "installing" }))).toBe("Installing the update and restarting Sorvel…");
    expect(updateStatusLine(status({ phase: "ready", enabled: false }))).toBe(UPDATES_DISABLED);
    expect(UPDATES_DISABLED).toBe("In-app updates are offered by Sorvel's release builds.");
    expect(updateActions(status({ phase: "ready", enabled: false }))).toEqual({ check: false, download: false, install: false });
  });

  it("offers the download again after a failure that knows the version", () => {
    expect(updateActions(status({ phase: "error", availableVersion: "1.1.0" })).download).toBe(true);
    expect(updateActions(status({ phase: "error", availableVersion: null }))).toEqual({ check: true, download: false, install: false });
    expect(updateActions(status({ phase: "ready" }))).toEqual({ check: false, download: false, install: true });
  });

  it("shows sizes in MB with one decimal, without a total when it is unknown", () => {
    expect(downloadedText(3_355_443, null)).toBe("3.2 MB");
    expect(downloadedText(1_048_576, 10_485_760)).toBe("1.0 MB of 10.0 MB");
  });
});

describe("the diagnostics facts", () => {
  it("shortens the revision and counts ready models", () => {
    const report = {
      appVersion: "1.0.0", revision: "0123456789abcdef0123456789abcdef01234567", operatingSystem: "linux",
      operatingSystemVersion: "12", architecture: "x86_64", localAiAvailable: true, localAiBusy: true,
      models: [{ ready: true }, { ready: false }],
    };
    expect(diagnosticsFacts(report)).toEqual({ sorvel: "1.0.0 · 0123456", system: "linux 12 · x86_64", localAi: "1 model(s) ready · Working" });
    expect(diagnosticsFacts({ ...report, revision: null, localAiAvailable: false }).sorvel).toBe("1.0.0 · Build identity unavailable");
    expect(diagnosticsFacts({ ...report, localAiAvailable: false }).localAi).toBe("Status unavailable");
  });
});
