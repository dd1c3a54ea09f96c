// A stand-in for the native shell in unit tests: answers commands from handlers and records every call.

import type { SorvelShell } from "../bridge/shell";

export interface ShellCall {
  command: string;
  args: Record<string, unknown>;
}

/** A handler answers a value, or throws (or rejects) with the error the native side would send. */
export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: ShellCall[];
  handle(command: string, handler: CommandHandler): void;
  /** The calls of one command, in order. */
  callsOf(command: string): ShellCall[];
  /** Lets a command wait until `release` is called; answers come from its handler then. */
  hold(command: string): { release(): void; waiting(): number };
  uninstall(): void;
  /** Delivers an application event to the page's listeners, as the native side would. */
  emit(event: string, payload: unknown): void;
}

export function installFakeShell(): FakeShell {
  const handlers = new Map<string, CommandHandler>();
  const holds = new Map<string, { gate: Promise<void>; waiting: number }>();
  const calls: ShellCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const shell = {
    windowLabel: "main",
    automation: false,
    async invoke(command, args) {
      calls.push({ command, args });
      const held = holds.get(command);
      if (held) {
        held.waiting += 1;
        await held.gate;
      }
      const handler = handlers.get(command);
      if (!handler) throw `No handler for ${command}.`;
      return handler(args);
    },
    listen: async (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => void set.delete(handler);
    },
    destroyWindow: async () => undefined,
  } as SorvelShell;
  const target = globalThis as { window?: { __SORVEL_SHELL__?: SorvelShell } };
  const created = target.window === undefined;
  if (created) target.window = {};
  const page = target.window as { __SORVEL_SHELL__?: SorvelShell };
  const previous = page.__SORVEL_SHELL__;
  page.__SORVEL_SHELL__ = shell;
  return {
    calls,
    handle(command, handler) {
      handlers.set(command, handler);
    },
    callsOf(command) {
      return calls.filter((call) => call.command === command);
    },
    hold(command) {
      let release = () => undefined as void;
      const gate = new Promise<void>((resolve) => (release = resolve));
      const held = { gate, waiting: 0 };
      holds.set(command, held);
      return {
        release() {
          holds.delete(command);
          release();
        },
        waiting: () => held.waiting,
      };
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
    uninstall() {
      if (created) delete target.window;
      else page.__SORVEL_SHELL__ = previous;
    },
  };
}

/** Lets every pending promise continuation run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
