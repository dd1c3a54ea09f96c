import { subscribeEvent } from "../bridge/events";
import { CommandDeduplicator, type CommandSource } from "./dedupe";
import { captureCommand, fieldKeepsKey, shortcutCommand } from "./shortcuts";

export interface CommandInputHandlers {
  /** An id from a key press, or from the native menubar ("native"), which counts as coming from a menu. */
  command(id: string, source: CommandSource): void;
  onEscape(overlayOpen: boolean): void;
  blocked(): boolean;
  onError(message: string): void;
}

export const MENUS_NOT_CONNECTED =
  "Application menus could not be connected. Use the workspace menu while reconnecting.";

const OVERLAY = '[role="menu"], [role="dialog"], [role="alertdialog"], .shortcut-popover';

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

/**
 * Merges key presses with the native menu's ids for the lifetime of the
 * workspace; the handlers are read at each event so they may change freely.
 */
export function installCommandInput(root: HTMLElement, handlers: { readonly current: CommandInputHandlers }): () => void {
  const hub = new CommandDeduplicator();
  const dispatch = (id: string, source: CommandSource) => {
    if (hub.accept(id, source, performance.now())) handlers.current.command(id, source);
  };

  const undoRedo = (event: KeyboardEvent) => {
    if (event.defaultPrevented || event.isComposing) return;
    if (!(event.target instanceof Node) || !root.contains(event.target)) return;
    const id = captureCommand(event);
    if (!id) return;
    event.preventDefault();
    dispatch(id, "keyboard");
  };

  const shortcuts = (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    const overlayOpen = document.querySelector(OVERLAY) !== null;
    if (event.key === "Escape") {
      if (event.target instanceof Element && event.target.closest(".assistant-chat")) return;
      handlers.current.onEscape(overlayOpen);
      return;
    }
    if (overlayOpen || handlers.current.blocked()) return;
    if (fieldKeepsKey(event, isTextField(event.target))) return;
    const id = shortcutCommand(event);
    if (!id) return;
    event.preventDefault();
    dispatch(id, "keyboard");
  };

  document.addEventListener("keydown", undoRedo, true);
  window.addEventListener("keydown", shortcuts);
  const unsubscribe = subscribeEvent<string>(
    "menu-action",
    (id) => {
      if (typeof id === "string") dispatch(id, "native");
    },
    () => handlers.current.onError(MENUS_NOT_CONNECTED),
  );
  return () => {
    document.removeEventListener("keydown", undoRedo, true);
    window.removeEventListener("keydown", shortcuts);
    unsubscribe();
  };
}
