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

/** Sends one native command by name; never rejects. The reply is left unread: only the harness and the keyed call use it. */
export function sendCommand(
  command: string,
  args: Record<string, unknown> = {},
  fallback: string = DEFAULT_FAILURE,
): Promise<CommandResult> {
  const bridge = shell();
  if (!bridge) return commandAnswer(Promise.reject(new Error("Sorvel's native side is unavailable in this page.")), fallback);
  try {
    recorder?.(command, args);
    return commandAnswer(bridge.invoke(command, args), fallback);
  } catch (rejection) {
    return commandAnswer(Promise.reject(rejection), fallback);
  }
}

/** A sent command's reply as the caller reads it: its value or its failure record, never a rejection. */
export async function commandAnswer(reply: Promise<unknown>, fallback: string = DEFAULT_FAILURE): Promise<CommandResult> {
  try {
    const value = await reply;
    // The caller goes on with what the window shows; a key typed meanwhile is shown first.
    flushAfterFrame();
    return { ok: true, value };
  } catch (rejection) {
    flushAfterFrame();
    return { ok: false, error: errorRecord(rejection, fallback) };
  }
}

/** One command's argument record and the reply record the native side writes for it. */
export interface CommandShape {
  args: Record<string, unknown>;
  reply: unknown;
}

/** Every command of a map, keyed by its native name. */
export type CommandMapShape<M> = { [K in keyof M]: CommandShape };

/** The call keyed on a command map: the name picks both the argument record and the reply's type. */
export type KeyedCall<M extends CommandMapShape<M>> = <K extends keyof M & string>(
  command: K,
  args: M[K]["args"],
  fallback?: string,
) => Promise<CommandResult<M[K]["reply"]>>;

/** The bridge call typed by a map; the native side's reply forms are the map's promise, kept here and nowhere else. */
export function keyedCall<M extends CommandMapShape<M>>(): KeyedCall<M> {
  return (command, args, fallback) =>
    sendCommand(command, args, fallback) as Promise<CommandResult<M[typeof command]["reply"]>>;
}
