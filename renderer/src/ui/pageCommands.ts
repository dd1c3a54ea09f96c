// Ids handed to components that own their handling, and the plain-field
// editing the dispatcher does itself.

import { nextFrame } from "../common/nextFrame";

export type PageCommandEvent = "sorvel-explorer-command" | "sorvel-grid-command";

/** Sends an id to the listening component; true when one of them acted. */
export function sendPageCommand(event: PageCommandEvent, command: string): boolean {
  const detail = { command, handled: false };
  window.dispatchEvent(new CustomEvent(event, { detail }));
  return detail.handled;
}

/** Frames an id waits for a component that is being shown again to attach its listener. */
export const LISTENER_WAIT_FRAMES = 60;

/**
 * Sends an id to a component that is only now being drawn: its listener is attached after its first render, which
 * may come a few frames later, so the id is offered on each frame until one acts or the wait ends.
 */
export function sendPageCommandWhenListening(event: PageCommandEvent, command: string, frames = LISTENER_WAIT_FRAMES): void {
  nextFrame(() => {
    if (sendPageCommand(event, command) || frames <= 1) return;
    sendPageCommandWhenListening(event, command, frames - 1);
  });
}

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "tel", "email", "password", "number"]);

export type TextField = HTMLInputElement | HTMLTextAreaElement;

export function isTextField(element: Element | null): element is TextField {
  return element instanceof HTMLTextAreaElement || element instanceof HTMLInputElement;
}

/** A field the page's own undo and redo may act on. */
export function isEditableTextField(element: Element | null): element is TextField {
  if (!(element instanceof HTMLTextAreaElement) && !(element instanceof HTMLInputElement)) return false;
  if (element instanceof HTMLInputElement && !TEXT_INPUT_TYPES.has(element.type)) return false;
  return element.isConnected && !element.disabled && !element.readOnly && element.closest("[inert]") === null;
}

function replaceSelection(field: TextField, text: string, expected: { value: string; start: number; end: number }): void {
  if (field.value !== expected.value || field.selectionStart !== expected.start || field.selectionEnd !== expected.end) return;
  const next = field.value.slice(0, expected.start) + text + field.value.slice(expected.end);
  const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(field, next);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  const caret = expected.start + text.length;
  field.setSelectionRange(caret, caret);
}

/** Select all, copy, cut and paste on a plain field, through the application's clipboard. */
export async function fieldClipboard(
  id: string,
  field: TextField,
  clipboard: { copyText(text: string): Promise<boolean>; readText(): Promise<string> },
): Promise<void> {
  const start = field.selectionStart ?? 0;
  const end = field.selectionEnd ?? 0;
  const before = { value: field.value, start, end };
  const selected = field.value.slice(start, end);
  if (id === "edit.selectAll") {
    field.select();
    return;
  }
  if (id === "edit.copy") {
    if (selected) await clipboard.copyText(selected);
    return;
  }
  if (field.disabled || field.readOnly) return;
  if (id === "edit.cut") {
    if (selected && (await clipboard.copyText(selected))) replaceSelection(field, "", before);
    return;
  }
  if (id === "edit.paste") {
    try {
      replaceSelection(field, await clipboard.readText(), before);
    } catch {
      // A clipboard failure is already in the status line.
    }
  }
}
