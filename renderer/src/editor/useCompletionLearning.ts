// One completion-learning client per window: loaded when the window opens, fed by the other windows' changes.
import { useEffect, useState, useSyncExternalStore } from "react";
import { commands } from "../api/commands";
import { subscribeEvent } from "../bridge/events";
import { CompletionLearningClient } from "./completionLearning";

export function useCompletionLearningClient(): CompletionLearningClient {
  const [client] = useState(() => new CompletionLearningClient(commands));
  useEffect(() => {
    const stop = subscribeEvent("completion-learning-changed", client.accept);
    void client.load();
    return stop;
  }, [client]);
  return client;
}

/** Re-renders the caller whenever the client changes. */
export function useLearningState(client: CompletionLearningClient): CompletionLearningClient {
  useSyncExternalStore(client.subscribe, client.getVersion);
  return client;
}
