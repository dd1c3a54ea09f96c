// The window's first load_workspace, sent as soon as the page's script runs so
// that the native side reads the workspace while the workbench renders.
import type { CommandResult } from "../bridge/callCommand";
import { commands } from "../bridge/commands";

let pending: Promise<CommandResult<unknown>> | null = null;

export function startWorkspaceLoad(): void {
  pending ??= commands.loadWorkspace();
}

/** The early load, once; null when none was started or it was taken already. */
export function takeWorkspaceLoad(): Promise<CommandResult<unknown>> | null {
  const taken = pending;
  pending = null;
  return taken;
}
