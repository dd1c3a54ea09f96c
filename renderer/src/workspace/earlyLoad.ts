// The window's first load_workspace, sent as soon as the page's script runs so
// that the native side reads the workspace while the workbench renders.
import { commands } from "../api/commands";
import type { Answer } from "../api/commandMap";

let pending: Answer<"load_workspace"> | null = null;

export function startWorkspaceLoad(): void {
  pending ??= commands.loadWorkspace();
}

/** The early load, once; null when none was started or it was taken already. */
export function takeWorkspaceLoad(): Answer<"load_workspace"> | null {
  const taken = pending;
  pending = null;
  return taken;
}
