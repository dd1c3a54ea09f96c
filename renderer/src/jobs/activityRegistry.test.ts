import { describe, expect, it } from "vitest";
import { ActivityRegistry, CANCEL_REFUSED, ID_IN_USE } from "./activityRegistry";
import { maskSecrets } from "./maskSecrets";

const origin = { projectId: "p", projectName: "Project", sourceId: null, sourceName: null };

describe("maskSecrets", () => {
  it.each([
    ["postgresql://ann:s3cret@db:5432/app", "postgresql://ann:••••@db:5432/app"],
    ["POSTGRES://ann:pw@db", "POSTGRES://ann:••••@db"],
    ["host=db password=hunter2; user=ann", "host=db password=••••; user=ann"],
    ["token: 'a b c' next", "token: •••• next"],
    ["Secret=\"x y\"&a=1", "Secret=••••&a=1"],
    ["line\u0007one\nline\ttwo", "lineone\nline\ttwo"],
  ])("masks %j", (text, expected) => {
    expect(maskSecrets(text)).toBe(expected);
  });

  it("cuts to 1600 characters", () => {
    expect(maskSecrets("x".repeat(2000))).toHaveLength(1600);
  });
});

describe("ActivityRegistry", () => {
  it("keeps every active job and the 100 newest finished ones", () => {
    const registry = new ActivityRegistry(() => 1);
    registry.begin({ id: "running", kind: "export", label: "Still running", origin });
    for (let i = 0; i < 101; i += 1) {
      registry.begin({ id: `job-${i}`, kind: "export", label: `Job ${i}`, origin });
      registry.finish(`job-${i}`);
    }
    const ids = registry.jobs.map((job) => job.id);
    expect(ids).toHaveLength(101);
    expect(ids).toContain("running");
    expect(ids).not.toContain("job-0");
    expect(Object.isFrozen(registry.jobs)).toBe(true);
  });

  it("refuses a listed id until it is dismissed", () => {
    const registry = new ActivityRegistry();
    registry.begin({ id: "a", kind: "backup", label: "Backup", origin });
    registry.finish("a", { path: "/tmp/out.sql" });
    expect(() => registry.begin({ id: "a", kind: "backup", label: "Again", origin })).toThrow(ID_IN_USE);
    registry.dismiss("a");
    expect(registry.begin({ id: "a", kind: "backup", label: "Again", origin })).toBe("a");
  });

  it("takes only whole non-negative counts", () => {
    const registry = new ActivityRegistry();
    registry.begin({ id: "a", kind: "export", label: "Export", origin });
    registry.update("a", { rows: 5 });
    registry.update("a", { rows: -1 });
    registry.update("a", { rows: 1.5 });
    registry.update("a", { rows: Number.MAX_SAFE_INTEGER + 2, phase: "password=x" });
    expect(registry.jobs[0]).toMatchObject({ rows: 5, phase: "password=••••" });
  });

  it("ends a canceling job with a cancel message as canceled, a running one as failed", async () => {
    const registry = new ActivityRegistry();
    registry.begin({ id: "a", kind: "export", label: "A", origin, cancel: () => new Promise(() => {}) });
    registry.begin({ id: "b", kind: "export", label: "B", origin });
    void registry.cancel("a");
    registry.fail("a", new Error("Export was Canceled by the user"));
    registry.fail("b", "Canceled somewhere");
    const state = Object.fromEntries(registry.jobs.map((job) => [job.id, job.state]));
    expect(state).toEqual({ a: "canceled", b: "failed" });
  });

  it("returns to running when cancellation is refused or throws", async () => {
    const registry = new ActivityRegistry();
    registry.begin({ id: "a", kind: "backup", label: "A", origin, cancel: () => false });
    await registry.cancel("a");
    expect(registry.jobs[0]).toMatchObject({ state: "running", detail: CANCEL_REFUSED });
    registry.begin({ id: "b", kind: "backup", label: "B", origin, cancel: () => Promise.reject(42) });
    await registry.cancel("b");
    expect(registry.jobs[0]).toMatchObject({ state: "running", detail: "Cancellation could not be requested. Try again." });
  });
});
