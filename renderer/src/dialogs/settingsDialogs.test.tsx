// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { withTestRoot } from "../testing/reactRoot";
import { CompletionLearningClient, EMPTY_LEARNING_STATE, type LearningCommands } from "../editor/completionLearning";
import { DEFAULT_PREFERENCES } from "../preferences/preferences";
import { CompletionSettings } from "./CompletionSettings";
import { PreferencesDialog, typedFontSize } from "./PreferencesDialog";

const page = withTestRoot();
const $ = <T extends Element>(selector: string) => page.$<T>(selector);
const button = (label: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent === label) ?? null;

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  act(() => {
    setter?.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function store(loaded: boolean) {
  const configure = vi.fn(async (enabled: boolean | null | undefined, reset: boolean) => ({
    ok: true as const,
    value: { ...EMPTY_LEARNING_STATE, revision: 2, enabled: enabled ?? true, reset },
  }));
  const commands: LearningCommands = {
    loadCompletionLearning: vi.fn(async () =>
      loaded ? { ok: true as const, value: { ...EMPTY_LEARNING_STATE, revision: 1 } } : { ok: false as const, error: { message: "Completion learning is unavailable." } },
    ),
    recordCompletionSelection: vi.fn(),
    configureCompletionLearning: configure,
  };
  return { client: new CompletionLearningClient(commands), commands, configure };
}

describe("preferences dialog", () => {
  it("stores only whole font sizes from 10 to 24 and shows the stored size again on leaving the field", () => {
    expect([typedFontSize(" 16 "), typedFontSize("9"), typedFontSize("25"), typedFontSize("12.5"), typedFontSize("")]).toEqual([16, null, null, null, null]);
    const onChange = vi.fn();
    const { client } = store(true);
    page.render(
      <PreferencesDialog preferences={DEFAULT_PREFERENCES} preferencesError="" onChange={onChange} onReset={() => undefined} completion={client} onClose={() => undefined} />,
    );
    const size = $<HTMLInputElement>("input[type=number]");
    type(size, "1");
    type(size, "18");
    expect(onChange.mock.calls).toEqual([[{ editorFontSize: 18 }]]);
    act(() => size.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(size.value).toBe(String(DEFAULT_PREFERENCES.editorFontSize));
  });

  it("switches categories and lists the shortcuts with Linux key names", async () => {
    const { client } = store(true);
    await client.load();
    page.render(
      <PreferencesDialog preferences={DEFAULT_PREFERENCES} preferencesError="Saving failed." onChange={() => undefined} onReset={() => undefined} completion={client} onClose={() => undefined} />,
    );
    expect($("[role=alert]").textContent).toBe("Saving failed.");
    act(() => button("Keyboard shortcuts")?.click());
    expect(button("Keyboard shortcuts")?.getAttribute("aria-pressed")).toBe("true");
    expect(document.activeElement).toBe(button("Keyboard shortcuts"));
    expect(document.body.textContent).toContain("Shortcuts use the Control key.");
    expect(Array.from(document.querySelectorAll("kbd")).map((k) => k.textContent)).toEqual([
      "Ctrl Return", "Ctrl Shift A", "Ctrl N", "Ctrl B", "Ctrl F", "Ctrl S", "Ctrl Shift T",
    ]);
    act(() => button("SQL completion")?.click());
    expect($<HTMLInputElement>("input[role=switch]").checked).toBe(true);
  });
});

describe("completion settings dialog", () => {
  it("offers a retry while not loaded and sends switch and reset changes", async () => {
    const { client, commands, configure } = store(false);
    await client.load();
    const onClose = vi.fn();
    page.render(<CompletionSettings store={client} onClose={onClose} />);
    const toggle = $<HTMLInputElement>("input[role=switch]");
    expect(toggle.disabled).toBe(true);
    expect(toggle.checked).toBe(false);
    expect($("[role=alert]").textContent).toBe("Completion learning is unavailable.");
    await act(async () => button("Retry loading")?.click());
    expect(commands.loadCompletionLearning).toHaveBeenCalledTimes(2);

    (commands.loadCompletionLearning as ReturnType<typeof vi.fn>).mockResolvedValue({ ok: true, value: EMPTY_LEARNING_STATE });
    await act(async () => button("Retry loading")?.click());
    expect(button("Retry loading")).toBeNull();
    expect(toggle.disabled).toBe(false);
    await act(async () => toggle.click());
    expect(configure).toHaveBeenLastCalledWith(false, false);
    await act(async () => button("Reset learned completions")?.click());
    expect(configure).toHaveBeenLastCalledWith(undefined, true);
    act(() => document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onClose).toHaveBeenCalled();
  });
});
