// The shell's script interface, injected by the native side before the page runs.
export interface SorvelShell {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  readonly windowLabel: string;
  readonly automation: boolean;
  /** Ends this window without asking the page again (the page has agreed to close). */
  destroyWindow(): Promise<void>;
  /** A command the bridge sent as the document started, taken once; `answered` once its reply is in. */
  takeStartCall?(command: string): StartCall | undefined;
}

export interface StartCall {
  readonly answer: Promise<unknown>;
  readonly answered: boolean;
  /** The value of a reply that is in and succeeded; undefined otherwise. */
  readonly settled?: { readonly value: unknown };
}

declare global {
  interface Window {
    __SORVEL_SHELL__?: SorvelShell;
  }
}

export function shell(): SorvelShell | undefined {
  return typeof window === "undefined" ? undefined : window.__SORVEL_SHELL__;
}

/** True when the page runs inside the application shell. */
export function isShellAvailable(): boolean {
  return shell() !== undefined;
}

/** Destroys the calling window; rejects when the shell cannot. */
export async function destroyWindow(): Promise<void> {
  const bridge = shell();
  if (!bridge) throw new Error("Sorvel's native side is unavailable in this page.");
  await bridge.destroyWindow();
}
