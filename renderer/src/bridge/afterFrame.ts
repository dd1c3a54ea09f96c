// A typed key's effect on the window (the tab's text, the caret in the status bar) is rendered after the key's frame
// is drawn, so the glyph reaches the screen without waiting for a render of the whole window. Anything else that
// can read that state first — another input event, a native event, a command's reply — has it shown at once.
import { nextFrame } from "../common/nextFrame";

type Task = () => void;

const waiting = new Set<Task>();
let schedule = 0;

/** Runs `task` once, after the next frame is drawn, or earlier when the page flushes it. */
export function afterFrame(task: Task): void {
  if (waiting.has(task)) return;
  waiting.add(task);
  if (waiting.size > 1) return;
  const mine = ++schedule;
  nextFrame(() =>
    setTimeout(() => {
      if (mine === schedule) flushAfterFrame();
    }, 0),
  );
}

/** Drops a task that has not run yet. */
export function forgetAfterFrame(task: Task): void {
  waiting.delete(task);
}

/** Runs every waiting task now. */
export function flushAfterFrame(): void {
  if (waiting.size === 0) return;
  schedule += 1;
  const tasks = [...waiting];
  waiting.clear();
  for (const task of tasks) {
    try {
      task();
    } catch (error) {
      console.error(error);
    }
  }
}

// Input that can start a command or read what the window shows.
const FLUSHING_EVENTS = [
  "keydown", "compositionstart", "pointerdown", "mousedown", "click", "dblclick", "contextmenu", "paste", "drop",
] as const;

/** Flushes before the page handles any of the window's input events (capture, ahead of every other listener). */
export function flushBeforeInput(target: Window): () => void {
  for (const name of FLUSHING_EVENTS) target.addEventListener(name, flushAfterFrame, { capture: true, passive: true });
  return () => {
    for (const name of FLUSHING_EVENTS) target.removeEventListener(name, flushAfterFrame, { capture: true });
  };
}
