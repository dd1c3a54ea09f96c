// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { typeInto, withTestRoot } from "../../testing/reactRoot";
import { AiSettings, type AiSettingsCalls, type AiSettingsState } from "./AiSettings";
import { ENDPOINT_PRESETS, choosePreset, draftFromStatus, editConfig, hasConflict, saveRequest, type CloudStatus } from "./aiSettingsDraft";

const page = withTestRoot();
const button = (label: string) =>
  Array.from(page.container.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent === label) ?? null;
const input = (label: string) =>
  Array.from(page.container.querySelectorAll("label")).find((l) => l.querySelector("span")?.textContent === label)?.querySelector("input") as HTMLInputElement;

const saved: CloudStatus = {
  config: { enabled: true, baseUrl: "https://ai.example/v1", model: "m1", inlineModel: "", approvedForSqlSchema: true, secretSource: null },
  sessionKeyPresent: true,
  revision: 3,
};

// The native side's revision guard, shared by every window as the application shares it.
function server(initial: CloudStatus) {
  let current = initial;
  const configureAiCloud = vi.fn(async (config: unknown, sessionApiKey: string | null, expectedRevision: number) => {
    if (expectedRevision !== current.revision) {
      return { ok: false as const, error: { message: "Cloud settings changed in another window. Reload the saved settings before saving your changes." } };
    }
    current = { config: config as CloudStatus["config"], sessionKeyPresent: sessionApiKey !== "" && current.sessionKeyPresent, revision: (current.revision ?? 0) + 1 };
    return { ok: true as const, value: current };
  });
  const calls: AiSettingsCalls = {
    configureAiCloud,
    downloadAssistantModel: vi.fn(async () => ({ ok: true as const, value: null })),
    cancelAssistant: vi.fn(async () => ({ ok: true as const, value: null })),
    copyText: vi.fn(async () => ({ ok: true as const, value: null })),
  };
  return { calls, configureAiCloud, status: () => current };
}

function state(cloud: CloudStatus | null, change: Partial<AiSettingsState> = {}): AiSettingsState {
  return {
    status: { models: [{ id: "qwen-coder-compact", label: "Qwen compact", ready: false, sizeBytes: 2_100_000_000, recommendedMemoryGB: 8 }] },
    cloud,
    choice: "cloud",
    modelId: "qwen-coder-compact",
    providerOptions: (["local", "claude", "codex", "gemini", "cloud"] as const).map((id) => ({ id, label: id, statusTag: "Set up", statusTone: "off" as const })),
    installedStatus: { providers: [{ id: "claude", installed: true, approved: false, authenticated: false, authDetail: "Run claude auth login in Terminal" }] },
    installedError: "",
    inlineEnabled: true,
    error: "",
    setProvider: vi.fn(),
    setModel: vi.fn(),
    setInlineEnabled: vi.fn(),
    setCloud: vi.fn(),
    configureInstalled: vi.fn(async () => null),
    refresh: vi.fn(async () => undefined),
    ...change,
  };
}

describe("cloud settings draft", () => {
  it("drops approval and key source for a new endpoint and builds the save from the trimmed fields", () => {
    const approved = editConfig(draftFromStatus(saved), { approvedForSqlSchema: true });
    const preset = choosePreset(approved, ENDPOINT_PRESETS[2]);
    expect(preset.config).toMatchObject({ baseUrl: "http://localhost:11434/v1", model: "m1", approvedForSqlSchema: false, secretSource: null });
    expect(preset.sessionKey).toBe("");
    const environment = { ...preset, keySource: "environment" as const, reference: " SORVEL_AI_API_KEY " };
    expect(saveRequest(environment)).toEqual({
      config: { ...preset.config, secretSource: { provider: "environment", variable: "SORVEL_AI_API_KEY" } },
      sessionApiKey: null,
      expectedRevision: 3,
    });
    expect(saveRequest(draftFromStatus(null))).toBeNull();
    expect(hasConflict({ ...saved, revision: 4 }, approved)).toBe(true);
    expect(hasConflict({ ...saved, revision: 4 }, draftFromStatus(saved))).toBe(false);
  });
});

describe("AI settings dialog", () => {
  it("lets only the first of two windows save from one revision and shows the other the conflict", async () => {
    const native = server(saved);
    const first = state(saved);
    page.render(<AiSettings ai={first} calls={native.calls} onClose={() => undefined} />);
    typeInto(input("Chat model"), "m2");
    await act(async () => button("Save cloud settings")?.click());
    expect(native.configureAiCloud).toHaveBeenLastCalledWith(expect.objectContaining({ model: "m2" }), null, 3);
    expect(first.setCloud).toHaveBeenCalledWith(native.status());
    expect(page.container.textContent).toContain("Settings saved");

    // The second window still holds revision 3.
    const second = state(saved);
    page.render(<AiSettings key="second" ai={second} calls={native.calls} onClose={() => undefined} />);
    typeInto(input("Chat model"), "m3");
    await act(async () => button("Save cloud settings")?.click());
    expect(page.container.querySelector("[role=alert]")?.textContent).toBe(
      "Cloud settings changed in another window. Reload the saved settings before saving your changes.",
    );
    expect(second.refresh).toHaveBeenCalled();
    // Its refresh brings the newer saved settings: the draft stays and saving waits for a decision.
    page.render(<AiSettings key="second" ai={{ ...second, cloud: native.status() }} calls={native.calls} onClose={() => undefined} />);
    expect(page.container.textContent).toContain("Saved cloud settings changed. You can review your draft before discarding it.");
    expect(button("Save cloud settings")?.disabled).toBe(true);
    expect(input("Chat model").value).toBe("m3");
    act(() => button("Discard draft and reload settings")?.click());
    expect(input("Chat model").value).toBe("m2");
    expect(button("Save cloud settings")?.disabled).toBe(false);
  });

  it("never shows a stored key and sends an emptied one only when asked", async () => {
    const native = server(saved);
    page.render(<AiSettings ai={state(saved)} calls={native.calls} onClose={() => undefined} />);
    const key = input("API key");
    expect(key.value).toBe("");
    expect(key.placeholder).toBe("Key is set for this session");
    await act(async () => button("Save cloud settings")?.click());
    expect(native.configureAiCloud).toHaveBeenLastCalledWith(expect.anything(), null, 3);
    // The window's state takes the saved settings, as setCloud does.
    page.render(<AiSettings ai={state(native.status())} calls={native.calls} onClose={() => undefined} />);
    act(() => button("Clear session key")?.click());
    expect(page.container.textContent).toContain("Saving will remove the session key from this endpoint.");
    await act(async () => button("Save cloud settings")?.click());
    expect(native.configureAiCloud).toHaveBeenLastCalledWith(expect.anything(), "", 4);
  });

  it("moves between provider tabs with the arrow keys and asks for assistant access", async () => {
    const ai = state(saved, { choice: "claude" });
    page.render(<AiSettings ai={ai} calls={server(saved).calls} onClose={() => undefined} />);
    expect(page.container.textContent).toContain("Run claude auth login in Terminal");
    expect(page.container.textContent).toContain("Permission required");
    await act(async () => button("Allow Claude Code")?.click());
    expect(ai.configureInstalled).toHaveBeenCalledWith("claude", true);
    const tablist = page.container.querySelector("[role=tablist]") as HTMLElement;
    act(() => tablist.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })));
    expect(ai.setProvider).toHaveBeenLastCalledWith("codex");
    act(() => tablist.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true })));
    expect(ai.setProvider).toHaveBeenLastCalledWith("local");
  });
});
