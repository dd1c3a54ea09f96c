// The window's close and quit guard: the desktop's close button and the native quit and update requests ask the page first.
import { useEffect, useRef } from "react";
import { databaseSessionStatuses, commands } from "../api/commands";
import { subscribeEvent } from "../bridge/events";
import { destroyWindow } from "../bridge/shell";
import type { WindowState } from "./windowState";
import type { UpdateClient } from "../workspace/useUpdateClient";
import {
  CLOSE_FAILED,
  CLOSE_LISTENER_FAILED,
  CLOSE_SESSIONS,
  closeRefusal,
  guardFacts,
  type GuardProject,
  COORDINATION_LISTENER_FAILED,
  coordinationRefusal,
  QUIT_CANCELLED,
  QUIT_FAILED,
  sessionsBlockingSentence,
  statusesBlocking,
  type CoordinationKind,
} from "./windowGuard";
import type { WorkspaceController, WorkspaceView } from "../workspace/workspaceController";

/** What the guard reads of the project scope. */
export interface GuardScope extends WorkspaceView, GuardProject {
  projects: WorkspaceController;
  updates: UpdateClient;
}

/** Picks still on their way are delivered; the window's project is written unless it was never loaded. */
async function saveProject(workspace: WindowState, scope: GuardScope): Promise<boolean> {
  await workspace.assistant.completionLearning.flush();
  return scope.workspace === null ? true : scope.projects.flush();
}

export function useWindowGuard(workspace: WindowState, scope: GuardScope): void {
  const latest = useRef({ workspace, scope });
  latest.current = { workspace, scope };

  useEffect(() => {
    const { projects, dialogs, jobs, layout } = latest.current.workspace;
    const status = (message: string) => dialogs.setStatusError(message);
    // This window said no to the request under way: its own sentence tells why, and the cancellation that follows
    // (caused by that no) does not replace it with the generic one.
    let refused = false;
    const refuse = (message: string) => {
      refused = true;
      status(message);
    };

    const close = async () => {
      const { workspace: now, scope: current } = latest.current;
      if (projects.closingRef.current) return;
      const refusal = closeRefusal(guardFacts(now, current));
      if (refusal) {
        status(refusal.message);
        if (refusal.reveal === "activity") jobs.setActivityViewRequest((count) => count + 1);
        if (refusal.reveal === "results") layout.layout.setResultsVisible(true);
        return;
      }
      projects.setClosing(true);
      try {
        if (statusesBlocking(await databaseSessionStatuses())) {
          status(CLOSE_SESSIONS);
          return;
        }
        if (!(await saveProject(now, current))) {
          status(current.projects.getView().error);
          return;
        }
        await destroyWindow();
      } catch {
        status(CLOSE_FAILED);
      } finally {
        projects.setClosing(false);
      }
    };

    const answer = async (kind: CoordinationKind, payload: unknown) => {
      const requestId = (payload as { requestId?: unknown } | null)?.requestId;
      const id = typeof requestId === "number" ? requestId : null;
      const { workspace: now, scope: current } = latest.current;
      refused = false;
      const refusal = coordinationRefusal(kind, guardFacts(now, current));
      if (refusal) {
        refuse(refusal);
        await commands.quitReady(false, id);
        return;
      }
      projects.setClosing(true);
      try {
        if (statusesBlocking(await databaseSessionStatuses())) {
          refused = true;
          await commands.quitReady(false, id);
          projects.setClosing(false);
          status(sessionsBlockingSentence(kind));
          return;
        }
        const saved = await saveProject(now, current);
        refused = !saved;
        const result = await commands.quitReady(saved, id);
        if (saved && result.ok) return;
        projects.setClosing(false);
        if (!result.ok) refuse(result.error.message);
        else refuse(current.projects.getView().error);
      } catch {
        projects.setClosing(false);
        refuse(QUIT_FAILED);
        void commands.quitReady(false, id);
      }
    };

    const stops = [
      subscribeEvent("window-close-requested", () => void close(), () => status(CLOSE_LISTENER_FAILED)),
      subscribeEvent("workspace-quit", (payload) => void answer("quit", payload), () => status(COORDINATION_LISTENER_FAILED)),
      subscribeEvent("workspace-update", (payload) => void answer("update", payload), () => status(COORDINATION_LISTENER_FAILED)),
      subscribeEvent("workspace-quit-cancelled", () => {
        projects.setClosing(false);
        if (!refused) status(QUIT_CANCELLED);
        refused = false;
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
}
