// The bridge client's one call: sends a command to the native side and answers its value or its failure record, never a rejection.
import { flushAfterFrame } from "./afterFrame";
import { shell } from "./shell";

/** The native side's error record; absent parts are left out. */
export interface AppErrorRecord {
  message: string;
  code?: string;
  detail?: string;
  hint?: string;
  position?: number;
}

export type CommandResult<T = unknown> = { ok: true; value: T } | { ok: false; error: AppErrorRecord };

export const DEFAULT_FAILURE = "The database operation failed.";

/** Turns any rejection value into the error record callers display. */
export function errorRecord(rejection: unknown, fallback: string = DEFAULT_FAILURE): AppErrorRecord {
  if (rejection !== null && typeof rejection === "object" && "message" in rejection) {
    return rejection as AppErrorRecord;
  }
  if (typeof rejection === "string") return { message: rejection };
  return { message: fallback };
}

let recorder: ((command: string, args: Record<string, unknown>) => void) | null = null;

/** Hands every command the page sends to `record` (the automation harness's log); null stops. */
export function recordCommands(record: ((command: string, args: Record<string, unknown>) => void) | null): void {
  recorder = record;
}

/** Calls one native command; never rejects. */
export async function callCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  fallback: string = DEFAULT_FAILURE,
): Promise<CommandResult<T>> {
  try {
    const bridge = shell();
    if (!bridge) throw new Error("Sorvel's native side is unavailable in this page.");
    recorder?.(command, args);
    const value = (await bridge.invoke(command, args)) as T;
    // The caller goes on with what the window shows; a key typed meanwhile is shown first.
    flushAfterFrame();
    return { ok: true, value };
  } catch (rejection) {
    flushAfterFrame();
    return { ok: false, error: errorRecord(rejection, fallback) };
  }
}
