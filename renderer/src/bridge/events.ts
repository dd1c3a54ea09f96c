// The events the native side pushes to the page, and the one way to listen to them.
import { flushAfterFrame } from "./afterFrame";
import { shell } from "./shell";

export type AppEventName =
  | "workspace-quit"
  | "workspace-update"
  | "workspace-quit-cancelled"
  | "update-status"
  | "menu-action"
  | "projects-changed"
  | "completion-learning-changed"
  | "result-export-progress"
  | "assistant-chat-delta"
  | "assistant-status"
  | "installed-assistants-changed";

/** What the shell tells one window about the window itself (not an application event). */
export type WindowEventName = "window-close-requested";

/**
 * Listens to one application event. The returned function ends the
 * subscription and may be called before the listener is in place.
 */
export function subscribeEvent<T = unknown>(
  event: AppEventName | WindowEventName,
  handler: (payload: T) => void,
  onFailure?: (error: unknown) => void,
  onListening?: () => void,
): () => void {
  let wanted = true;
  let remove: (() => void) | undefined;
  const bridge = shell();
  const listening = bridge
    ? bridge.listen(event, (payload) => {
        if (!wanted) return;
        flushAfterFrame();
        handler(payload as T);
      })
    : Promise.reject(new Error("Sorvel's native side is unavailable in this page."));
  listening.then(
    (unlisten) => {
      if (wanted) {
        remove = unlisten;
        onListening?.();
      } else unlisten();
    },
    (error: unknown) => {
      if (wanted && onFailure) onFailure(error);
    },
  );
  return () => {
    wanted = false;
    remove?.();
    remove = undefined;
  };
}
