// The window's first load_workspace: the bridge sends it as the document starts, so that the native side reads the
// workspace while the page's script is still arriving (or, without that, the page sends it as its script runs).
import { commands } from "../api/commands";
import type { Answer } from "../api/commandMap";
import { commandAnswer } from "../bridge/callCommand";
import { shell, type StartCall } from "../bridge/shell";

let pending: Answer<"load_workspace"> | null = null;
// The bridge's call, read whenever asked: a reply that comes in after the page's script ran (a large workspace's
// often does, queued behind the script) is still in hand for the first render, which runs in a later task.
let call: StartCall | undefined;

export function startWorkspaceLoad(): void {
  if (pending) return;
  const sent = shell()?.takeStartCall?.("load_workspace");
  call = sent;
  pending = sent ? (commandAnswer(sent.answer) as Answer<"load_workspace">) : commands.loadWorkspace();
}

/** The early load's reply is in: the first render can be followed by its project at once. */
export function workspaceLoadAnswered(): boolean {
  return pending !== null && (call?.answered ?? false);
}

/**
 * The early load's value when its reply is in, and succeeded, until the load is taken: the first render can show the
 * project itself.
 */
export function workspaceLoadValue(): { readonly value: unknown } | undefined {
  return pending !== null && call?.answered ? call.settled : undefined;
}

/** The early load, once; null when none was started or it was taken already. */
export function takeWorkspaceLoad(): Answer<"load_workspace"> | null {
  const taken = pending;
  pending = null;
  return taken;
}
