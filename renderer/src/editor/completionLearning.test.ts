import { describe, expect, it } from "vitest";
import type { CommandResult } from "../bridge/callCommand";
import { applySelection, CompletionLearningClient, EMPTY_LEARNING_STATE, LEARNING_UNREADABLE, learningHash, readLearningState, SELECTION_NOT_REMEMBERED, type LearningCommands } from "./completionLearning";
import type { CompletionLearningState } from "../records/completionRecords";

const key = (n: number) => n.toString(16).padStart(32, "0");
const S = key(1);
const C = key(2);

/** The native side's algorithm over one in-memory state, answering in call order once released. */
function fakeNative(initial: CompletionLearningState = { ...EMPTY_LEARNING_STATE }) {
  let state = initial;
  const calls: string[] = [];
  const gates: Array<() => void> = [];
  let held = false;
  const answer = <T>(value: () => CommandResult<T>): Promise<CommandResult<T>> =>
    held ? new Promise((resolve) => gates.push(() => resolve(value()))) : Promise.resolve(value());
  const commands: LearningCommands = {
    loadCompletionLearning: () => answer(() => ({ ok: true, value: state })),
    recordCompletionSelection: (scope, context, candidate, selectionId) => {
      calls.push(`record ${candidate}`);
      return answer(() => {
        state = applySelection(state, { scope, context, candidate, selectionId });
        return { ok: true, value: state };
      });
    },
    configureCompletionLearning: (enabled, reset) => {
      calls.push(`configure ${enabled} ${reset}`);
      return answer(() => {
        state = { ...state, revision: state.revision + 1, enabled: enabled ?? state.enabled };
        if (reset) state = { ...state, contexts: [], seen: [] };
        return { ok: true, value: state };
      });
    },
  };
  return {
    commands,
    calls,
    hold: () => (held = true),
    release: () => {
      held = false;
      gates.splice(0).forEach((open) => open());
    },
    get state() {
      return state;
    },
  };
}

let ids = 0;
const client = (commands: LearningCommands) => new CompletionLearningClient(commands, () => key(1000 + ++ids));

describe("learningHash", () => {
  it("is four 8-digit lanes of the JSON text, so member order matters", () => {
    const hash = learningHash(["p", "ds", "offline"]);
    expect(hash).toMatch(/^[0-9a-f]{32}$/);
    expect(learningHash(["p", "ds", "offline"])).toBe(hash);
    expect(learningHash({ a: 1, b: 2 })).not.toBe(learningHash({ b: 2, a: 1 }));
    // Pinned: learned keys must stay the same across releases (UTF-16 code units, surrogates one by one).
    expect(hash).toBe("2df5541319306c3dde6ccb75dbfa216d");
    expect(learningHash("é😀")).toBe("39abf65914291ca59907dad30f62de61");
  });
});

describe("CompletionLearningClient", () => {
  it("ranks a candidate picked three times at 18 + 6/7 at once and records the picks in order", async () => {
    const native = fakeNative();
    const learning = client(native.commands);
    await learning.load();
    const scope = learning.scope(S);
    native.hold();
    scope.select(C, key(7));
    scope.select(C, key(8));
    scope.select(C, key(7));
    scope.select(C, key(7));
    // Before any answer, the local copy already ranks the picks.
    expect(learning.pending).toHaveLength(4);
    expect(scope.score(C, key(7))).toBeCloseTo(18 + 6 / 7);
    expect(scope.score(C, key(8))).toBeCloseTo(18 / 3 + 2 / 7);
    native.release();
    await learning.flush();
    expect(native.calls).toEqual([`record ${key(7)}`, `record ${key(8)}`, `record ${key(7)}`, `record ${key(7)}`]);
    expect(learning.pending).toEqual([]);
    expect(learning.state.revision).toBe(4);
    expect(scope.score(C, key(7))).toBeCloseTo(18 + 6 / 7);
    expect(scope.score(C, key(9))).toBe(0);
  });

  it("forgets a candidate 10,000 picks old", () => {
    const state: CompletionLearningState = {
      ...EMPTY_LEARNING_STATE,
      contexts: [{ scope: S, context: C, sequence: 10_000, recent: [], values: [{ candidate: key(5), lastUsed: 0 }, { candidate: key(6), lastUsed: 1 }] }],
    };
    const learning = client(fakeNative().commands);
    learning.accept(state);
    expect(learning.scope(S).score(C, key(5))).toBe(0);
    expect(learning.scope(S).score(C, key(6))).toBeCloseTo(18 / 10_000);
    const next = applySelection(state, { scope: S, context: C, candidate: key(7), selectionId: key(99) });
    expect(next.contexts[0].values.map((v) => v.candidate)).toEqual([key(7)]);
  });

  it("keeps the newer state when an older reply arrives after an event", async () => {
    const native = fakeNative({ ...EMPTY_LEARNING_STATE, revision: 5 });
    const learning = client(native.commands);
    native.hold();
    const loading = learning.load();
    learning.accept({ ...EMPTY_LEARNING_STATE, revision: 6, enabled: false });
    native.release();
    await loading;
    expect(learning.state.revision).toBe(6);
    expect(learning.state.enabled).toBe(false);
    learning.accept({ ...EMPTY_LEARNING_STATE, revision: 5 });
    expect(learning.state.revision).toBe(6);
  });

  it("reads a state sent as JSON text", () => {
    const state = { ...EMPTY_LEARNING_STATE, revision: 3 };
    expect(readLearningState(JSON.stringify(state))).toEqual(state);
  });

  it("refuses a state that breaks a limit and asks for a reset", () => {
    const learning = client(fakeNative().commands);
    learning.accept(EMPTY_LEARNING_STATE);
    const seen = Array.from({ length: 65 }, (_, i) => key(i));
    const recent = Array.from({ length: 8 }, () => key(3));
    for (const bad of [
      { ...EMPTY_LEARNING_STATE, seen },
      { ...EMPTY_LEARNING_STATE, contexts: [{ scope: S, context: C, sequence: 8, recent, values: [] }] },
      { ...EMPTY_LEARNING_STATE, contexts: [{ scope: S, context: C, sequence: 1, recent: [], values: [{ candidate: key(1), lastUsed: 2 }] }] },
      "{not json",
    ]) {
      expect(readLearningState(bad)).toBeNull();
      learning.accept(bad);
      expect(learning.ready).toBe(false);
      expect(learning.error).toBe(LEARNING_UNREADABLE);
      learning.accept(EMPTY_LEARNING_STATE);
      expect(learning.ready).toBe(true);
    }
  });

  it("records nothing and scores nothing while learning is off or a change is saving", async () => {
    const native = fakeNative({ ...EMPTY_LEARNING_STATE, enabled: false });
    const learning = client(native.commands);
    await learning.load();
    learning.scope(S).select(C, key(7));
    expect(native.calls).toEqual([]);
    expect(learning.scope(S).score(C, key(7))).toBe(0);

    native.hold();
    const enabling = learning.configure(true);
    expect(learning.busy).toBe(true);
    learning.scope(S).select(C, key(7));
    void learning.configure(false);
    native.release();
    await enabling;
    expect(native.calls).toEqual(["configure true false"]);
    expect(learning.busy).toBe(false);
    expect(learning.state.enabled).toBe(true);
  });

  it("reports failed picks and settings with their sentences", async () => {
    const failing: LearningCommands = {
      loadCompletionLearning: async () => ({ ok: true, value: EMPTY_LEARNING_STATE }),
      recordCompletionSelection: async () => ({ ok: false, error: { message: "Disk full." } }),
      configureCompletionLearning: async () => {
        throw new Error("bridge gone");
      },
    };
    const learning = client(failing);
    await learning.load();
    learning.scope(S).select(C, key(7));
    await learning.flush();
    expect(learning.error).toBe(`${SELECTION_NOT_REMEMBERED} Disk full.`);
    expect(learning.pending).toEqual([]);
    await learning.configure(undefined, true);
    expect(learning.error).toBe("Completion learning settings could not be saved.");
    expect(learning.busy).toBe(false);
  });
});
