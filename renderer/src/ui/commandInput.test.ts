// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installCommandInput, MENUS_NOT_CONNECTED, type CommandInputHandlers } from "./commandInput";

function setup(blocked = false) {
  document.body.innerHTML = `<div id="root"><input id="field" type="text"/><div id="panel" tabindex="-1"></div></div><div id="outside"></div>`;
  const root = document.getElementById("root")!;
  const seen = { commands: [] as string[], escapes: [] as boolean[], errors: [] as string[] };
  const handlers: { current: CommandInputHandlers } = {
    current: {
      command: (id) => seen.commands.push(id),
      onEscape: (overlay) => seen.escapes.push(overlay),
      blocked: () => blocked,
      onError: (message) => seen.errors.push(message),
    },
  };
  const remove = installCommandInput(root, handlers);
  return { seen, remove };
}

function key(target: string, init: KeyboardEventInit) {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  document.getElementById(target)!.dispatchEvent(event);
  return event;
}

describe("installCommandInput", () => {
  let current: ReturnType<typeof setup>;
  afterEach(() => current.remove());

  describe("in a workspace", () => {
    beforeEach(() => {
      current = setup();
    });

    it("turns shortcuts into ids and consumes the event", () => {
      const event = key("panel", { key: "n", code: "KeyN", ctrlKey: true });
      expect(current.seen.commands).toEqual(["file.newQuery"]);
      expect(event.defaultPrevented).toBe(true);
    });

    it("gives undo and redo inside the workspace only", () => {
      key("panel", { key: "z", ctrlKey: true });
      key("panel", { key: "Z", ctrlKey: true, shiftKey: true });
      key("panel", { key: "y", ctrlKey: true });
      key("outside", { key: "z", ctrlKey: true });
      expect(current.seen.commands).toEqual(["edit.undo", "edit.redo", "edit.redo"]);
    });

    it("leaves word movement to text fields and handled events alone", () => {
      key("field", { key: "ArrowLeft", ctrlKey: true });
      const handled = new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true, cancelable: true });
      handled.preventDefault();
      document.getElementById("panel")!.dispatchEvent(handled);
      key("panel", { key: "ArrowLeft", ctrlKey: true });
      expect(current.seen.commands).toEqual(["navigate.previousTab"]);
    });

    it("reports Escape with the overlay state and runs nothing while a dialog is open", () => {
      key("panel", { key: "Escape" });
      const dialog = document.createElement("div");
      dialog.setAttribute("role", "dialog");
      document.body.append(dialog);
      key("panel", { key: "Escape" });
      key("panel", { key: "Enter", ctrlKey: true });
      expect(current.seen.escapes).toEqual([false, true]);
      expect(current.seen.commands).toEqual([]);
    });

    it("leaves Escape in the AI chat to the chat", () => {
      document.getElementById("panel")!.className = "assistant-chat";
      key("panel", { key: "Escape" });
      expect(current.seen.escapes).toEqual([]);
    });

    it("reports that the native menu could not be connected outside the application", async () => {
      await new Promise((done) => setTimeout(done, 0));
      expect(current.seen.errors).toEqual([MENUS_NOT_CONNECTED]);
    });
  });

  it("runs no shortcut while blocked, but still reports Escape", () => {
    current = setup(true);
    key("panel", { key: "n", ctrlKey: true });
    key("panel", { key: "Escape" });
    expect(current.seen.commands).toEqual([]);
    expect(current.seen.escapes).toEqual([false]);
  });

  it("stops listening when removed", () => {
    current = setup();
    current.remove();
    key("panel", { key: "n", ctrlKey: true });
    expect(current.seen.commands).toEqual([]);
  });
});
