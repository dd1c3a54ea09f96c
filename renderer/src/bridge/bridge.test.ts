import { afterEach, describe, expect, it, vi } from "vitest";
import { errorRecord, recordCommands, sendCommand } from "./callCommand";
import { subscribeEvent } from "./events";
import type { SorvelShell } from "./shell";

function installShell(shell: Partial<SorvelShell>) {
  (globalThis as { window?: unknown }).window = { __SORVEL_SHELL__: shell };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("errorRecord", () => {
  it.each([
    ["a plain string", "Enter SQL to run.", { message: "Enter SQL to run." }],
    ["an AppError object", { message: "boom", code: "42P01" }, { message: "boom", code: "42P01" }],
    ["an object without message", { code: "x" }, { message: "The database operation failed." }],
    ["null", null, { message: "The database operation failed." }],
    ["a number", 7, { message: "The database operation failed." }],
    ["nothing", undefined, { message: "The database operation failed." }],
  ])("maps %s", (_name, rejection, expected) => {
    expect(errorRecord(rejection)).toEqual(expected);
  });
});

describe("sendCommand", () => {
  it("never rejects, also without a shell", async () => {
    const result = await sendCommand("update_status");
    expect(result.ok).toBe(false);
  });

  it("hands each sent command to the recorder until it is removed", async () => {
    installShell({ invoke: vi.fn(async () => null) });
    const seen: string[] = [];
    recordCommands((command, args) => seen.push(`${command} ${JSON.stringify(args)}`));
    await sendCommand("save_workspace", { workspace: {} });
    await sendCommand("update_status");
    recordCommands(null);
    await sendCommand("load_workspace");
    expect(seen).toEqual(['save_workspace {"workspace":{}}', "update_status {}"]);
  });

  it("wraps values and rejections", async () => {
    const invoke = vi.fn(async (command: string) => {
      if (command === "update_status") return { phase: "idle" };
      throw "Command nope not allowed by ACL";
    });
    installShell({ invoke });
    expect(await sendCommand("update_status")).toEqual({ ok: true, value: { phase: "idle" } });
    expect(await sendCommand("nope")).toEqual({ ok: false, error: { message: "Command nope not allowed by ACL" } });
  });
});

describe("subscribeEvent", () => {
  it("leaves no listener behind when ended before the listen call resolves", async () => {
    let release!: (unlisten: () => void) => void;
    const unlisten = vi.fn();
    let deliver: ((payload: unknown) => void) | undefined;
    installShell({
      listen: (_event, handler) => {
        deliver = handler;
        return new Promise((resolve) => (release = resolve));
      },
    });
    const handler = vi.fn();
    const stop = subscribeEvent("projects-changed", handler);
    stop();
    release(unlisten);
    await Promise.resolve();
    await Promise.resolve();
    deliver?.({});
    expect(unlisten).toHaveBeenCalledTimes(1);
    expect(handler).not.toHaveBeenCalled();
  });

  it("hands events to the handler until ended", async () => {
    const unlisten = vi.fn();
    let deliver!: (payload: unknown) => void;
    installShell({
      listen: async (_event, handler) => {
        deliver = handler;
        return unlisten;
      },
    });
    const handler = vi.fn();
    const stop = subscribeEvent("update-status", handler);
    await Promise.resolve();
    deliver({ revision: 1 });
    stop();
    deliver({ revision: 2 });
    expect(handler.mock.calls).toEqual([[{ revision: 1 }]]);
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
