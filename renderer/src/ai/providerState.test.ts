import { describe, expect, it } from "vitest";
import { cloudReady, deriveProviderState, preferredLocalModel, readChoice } from "./providerState";
import type { CloudStatus } from "../records/assistantRecords";
import type { InstalledStatus } from "../records/assistantRecords";

const cloud = (baseUrl: string, extra: Partial<CloudStatus["config"]> = {}): CloudStatus => ({
  config: { enabled: true, baseUrl, model: "m1", approvedForSqlSchema: true, ...extra },
});

describe("AI provider choice", () => {
  it("reads the stored choice", () => {
    expect(["cloud", "claude", "bogus", null].map(readChoice)).toEqual(["cloud", "claude", "local", "local"]);
  });

  it("picks the local model", () => {
    const models = [{ id: "qwen-coder-compact", ready: false }, { id: "qwen-coder-7b", ready: false }, { id: "other", ready: true }];
    expect(preferredLocalModel(null, "x")).toBe("");
    expect(preferredLocalModel({ models }, "qwen-coder-7b")).toBe("qwen-coder-7b");
    expect(preferredLocalModel({ models, memoryGB: 16 }, "")).toBe("other");
    expect(preferredLocalModel({ models: models.slice(0, 2), memoryGB: 8 }, "")).toBe("qwen-coder-compact");
  });

  it.each([
    ["https://api.example.com/v1", true],
    ["http://127.0.0.5:8080/v1", true],
    ["http://[::1]:9/v1", true],
    ["http://localhost/v1", true],
    ["http://192.168.1.2/v1", false],
    ["http://127.0.0.1.example.com/v1", false],
    ["https://user:pw@api.example.com/v1", false],
    ["https://api.example.com/v1?x=1", false],
    ["https://api.example.com/v1#x", false],
  ])("cloud endpoint %s ready: %s", (url, ready) => {
    expect(cloudReady(cloud(url))).toBe(ready);
  });

  it("needs approval and a model for the cloud", () => {
    expect(cloudReady(cloud("https://a.example", { approvedForSqlSchema: false }))).toBe(false);
    expect(cloudReady(cloud("https://a.example", { model: "  " }))).toBe(false);
  });

  it("derives the chat and inline providers", () => {
    const installed: InstalledStatus = {
      revision: 4,
      providers: [
        { id: "claude", installed: true, approved: false, authenticated: true },
        { id: "codex", installed: true, approved: true, authenticated: false, authDetail: "Run codex login" },
      ],
    };
    const cloudState = deriveProviderState("cloud", null, cloud("http://127.0.0.1:5/v1"), installed, "");
    expect(cloudState.provider).toEqual({ kind: "cloud" });
    expect(cloudState.ready).toBe(true);
    expect(cloudState.recipient).toBe("http://127.0.0.1:5");
    expect(cloudState.providerOptions.map((o) => [o.id, o.statusTag])).toEqual([
      ["local", "Download"], ["claude", "Allow"], ["codex", "Sign in"], ["gemini", "Checking…"], ["cloud", "Ready"],
    ]);
    const claude = deriveProviderState("claude", { models: [] }, null, installed, "");
    expect(claude.provider).toEqual({ kind: "installed", provider: "claude", revision: 4 });
    expect(claude.ready).toBe(false);
    expect(claude.unavailableReason).toBe("Allow Claude Code to share SQL and table structures.");
    expect(claude.inlineProvider).toEqual({ kind: "local", modelId: "" });
    const codex = deriveProviderState("codex", null, null, installed, "");
    expect(codex.authWarning).toBe("Run codex login");
    const local = deriveProviderState("local", null, null, null, "");
    expect(local.inlineUnavailable).toBe("Loading local models…");
  });
});
