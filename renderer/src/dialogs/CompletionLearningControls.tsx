// The completion-learning switch, its privacy texts, the store's error and its reset and retry buttons, shared by the
// Preferences and SQL Completion Settings dialogs.
import type { CompletionLearningClient } from "../editor/completionLearning";
import { useLearningState } from "../editor/useCompletionLearning";
import { DialogAlert } from "../ui/DialogAlert";

export type CompletionStore = Pick<
  CompletionLearningClient,
  "ready" | "busy" | "error" | "state" | "configure" | "load" | "subscribe" | "getVersion"
>;

export const LEARNING_SWITCH = "Learn from selected suggestions";
export const LEARNING_RANKING_TEXT =
  "Accepted suggestions improve ordering in the same project, data source and SQL context. Exact names and known type matches keep priority.";
export const LEARNING_PRIVACY_TEXT =
  "Selection statistics and object/context fingerprints stay on this computer. SQL text, literal values and passwords are excluded.";

/** Re-renders on every change of the store. */
export function useCompletionStore(store: CompletionStore): CompletionStore {
  useLearningState(store as CompletionLearningClient);
  return store;
}

export function LearningSwitch({ store }: { store: CompletionStore }) {
  useCompletionStore(store);
  return (
    <>
      <label className="learning-switch">
        <input
          type="checkbox"
          role="switch"
          checked={store.ready && store.state.enabled}
          disabled={store.busy || !store.ready}
          onChange={(event) => void store.configure(event.target.checked)}
        />
        <span>{LEARNING_SWITCH}</span>
      </label>
      <p className="note">{LEARNING_RANKING_TEXT}</p>
      <p className="note">{LEARNING_PRIVACY_TEXT}</p>
      <DialogAlert message={store.error} />
    </>
  );
}

export function LearningActions({ store }: { store: CompletionStore }) {
  useCompletionStore(store);
  return (
    <>
      <button type="button" className="subtle-button" disabled={store.busy} onClick={() => void store.configure(undefined, true)}>
        Reset learned completions
      </button>
      {!store.ready && (
        <button type="button" className="subtle-button" disabled={store.busy} onClick={() => void store.load()}>
          Retry loading
        </button>
      )}
    </>
  );
}
