// Tests of the window's view of the updater: which statuses it takes and the automatic-check switch.
import { describe, expect, it } from "vitest";
import { acceptStatus, automaticUpdates, INITIAL_UPDATE_STATUS } from "./updateClient";
import type { UpdateStatus } from "../records/serviceRecords";

const held: UpdateStatus = { ...INITIAL_UPDATE_STATUS, revision: 4, phase: "available", availableVersion: "1.1.0", enabled: true };

describe("acceptStatus", () => {
  it.each([
    ["an older revision", { ...held, revision: 3, phase: "idle" }, null],
    ["something that is no status", { revision: "5", phase: "ready" }, null],
    ["nothing", null, null],
    ["the same revision again", { ...held }, { clearError: false, openDialog: false }],
    ["a newer revision", { ...held, revision: 5, phase: "downloading" }, { clearError: true, openDialog: false }],
    ["a ready update with an error", { ...held, revision: 6, phase: "ready", error: "The download was damaged." }, { clearError: true, openDialog: true }],
    ["a ready update without an error", { ...held, revision: 6, phase: "ready" }, { clearError: true, openDialog: false }],
  ])("%s", (_, incoming, expected) => {
    const accepted = acceptStatus(held, incoming);
    if (expected === null) {
      expect(accepted).toBeNull();
      return;
    }
    expect(accepted).toMatchObject(expected);
    expect(accepted?.status).toEqual({ ...INITIAL_UPDATE_STATUS, ...(incoming as object) });
  });

  it("fills members an older native side leaves out with their idle values", () => {
    expect(acceptStatus(INITIAL_UPDATE_STATUS, { revision: 1, phase: "checking" })?.status).toEqual({
      ...INITIAL_UPDATE_STATUS,
      revision: 1,
      phase: "checking",
    });
  });
});

describe("automaticUpdates", () => {
  it.each([
    [null, true],
    ["true", true],
    ["no", true],
    ["", true],
    ["false", false],
  ])("stored %j means %s", (stored, on) => {
    expect(automaticUpdates(stored)).toBe(on);
  });
});
