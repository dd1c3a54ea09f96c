// The shell's script interface, injected by the native side before the page runs.
export interface SorvelShell {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  readonly windowLabel: string;
  readonly automation: boolean;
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
