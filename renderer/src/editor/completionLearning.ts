// The window's copy of the learned completion choices: its own picks apply at once, go to the native side in order,
// and newer states from replies and other windows replace the copy by revision. Keys are hashes, never SQL or names.
import type { Answer } from "../api/commandMap";
import type { CompletionLearningState, SelectionContext, SelectionValue } from "../records/completionRecords";

export type { CompletionLearningState, SelectionContext, SelectionValue };

export interface LearningSelection {
  scope: string;
  context: string;
  candidate: string;
  selectionId: string;
}

/** The commands the client calls; the bridge's `commands` object fits. */
export interface LearningCommands {
  loadCompletionLearning(): Answer<"load_completion_learning">;
  recordCompletionSelection(scope: string, context: string, candidate: string, selectionId: string): Answer<"record_completion_selection">;
  configureCompletionLearning(enabled: boolean | null | undefined, reset: boolean): Answer<"configure_completion_learning">;
}

export interface LearningScope {
  score(context: string, candidate: string): number;
  select(context: string, candidate: string): void;
  /** Every candidate of the context that scores above 0, for callers that rank many candidates at once. */
  scores?(context: string): ReadonlyMap<string, number>;
  /** Calls `listener` whenever the learned choices (or whether they count) change; answers the remover. */
  subscribe?(listener: () => void): () => void;
}

const NO_SCORES: ReadonlyMap<string, number> = new Map();

export const MAX_CONTEXTS = 256;
export const MAX_SEEN = 64;
export const MAX_RECENT = 7;
export const MAX_VALUES = 64;
/** Selections in a context after which an unused candidate is forgotten. */
export const FORGET_AFTER = 10_000;
export const MAX_LEARNING_SCORE = 20;

export const LEARNING_UNREADABLE = "Completion learning data could not be read. Reset learned completions to recover.";
export const SELECTION_NOT_REMEMBERED = "The selected completion could not be remembered.";
export const SETTINGS_NOT_SAVED = "Completion learning settings could not be saved.";

export const EMPTY_LEARNING_STATE: Readonly<CompletionLearningState> = Object.freeze({
  version: 1,
  revision: 0,
  enabled: true,
  contexts: [],
  seen: [],
});

/** A 128-bit key of a JSON value: four FNV-style 32-bit lanes over the UTF-16 code units of its JSON text. */
export function learningHash(value: unknown): string {
  const text = JSON.stringify(value) ?? "null";
  const lanes = [0x811c9dc5, 0x9e3779b9, 0x85ebca6b, 0xc2b2ae35];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    for (let r = 0; r < 4; r++) lanes[r] = Math.imul(lanes[r] ^ c, 16777619 + 2 * r) >>> 0;
  }
  return lanes.map((lane) => lane.toString(16).padStart(8, "0")).join("");
}

/** A fresh selection id: a random UUID without its dashes. */
export function newSelectionId(): string {
  return crypto.randomUUID().replace(/-/g, "");
}

const KEY = /^[0-9a-f]{32}$/;
const isKey = (value: unknown): value is string => typeof value === "string" && KEY.test(value);
const isCount = (value: unknown): value is number => typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

function isContext(value: unknown): value is SelectionContext {
  if (value === null || typeof value !== "object") return false;
  const c = value as Record<string, unknown>;
  if (!isKey(c.scope) || !isKey(c.context) || !isCount(c.sequence)) return false;
  if (!Array.isArray(c.recent) || c.recent.length > MAX_RECENT || !c.recent.every(isKey)) return false;
  if (!Array.isArray(c.values) || c.values.length > MAX_VALUES) return false;
  const sequence = c.sequence;
  return c.values.every((v: unknown) => {
    if (v === null || typeof v !== "object") return false;
    const entry = v as Record<string, unknown>;
    return isKey(entry.candidate) && isCount(entry.lastUsed) && entry.lastUsed <= sequence;
  });
}

/** The state the native side sent (its JSON text or the parsed value), or null when it breaks a rule. */
export function readLearningState(value: unknown): CompletionLearningState | null {
  let parsed = value;
  if (typeof value === "string") {
    try {
      parsed = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  const s = parsed as Record<string, unknown>;
  if (s.version !== 1 || !isCount(s.revision) || typeof s.enabled !== "boolean") return null;
  if (!Array.isArray(s.contexts) || s.contexts.length > MAX_CONTEXTS || !s.contexts.every(isContext)) return null;
  if (!Array.isArray(s.seen) || s.seen.length > MAX_SEEN || !s.seen.every(isKey)) return null;
  return parsed as CompletionLearningState;
}

const last = <T>(items: T[], limit: number): T[] => (items.length > limit ? items.slice(items.length - limit) : items);

/** The state after one selection, as the native side computes it. */
export function applySelection(state: CompletionLearningState, selection: LearningSelection): CompletionLearningState {
  if (!state.enabled || state.seen.includes(selection.selectionId)) return state;
  const old = state.contexts.find((c) => c.scope === selection.scope && c.context === selection.context);
  const sequence = (old?.sequence ?? 0) + 1;
  const values = (old?.values ?? []).filter(
    (v) => v.candidate !== selection.candidate && sequence - v.lastUsed < FORGET_AFTER,
  );
  const context: SelectionContext = {
    scope: selection.scope,
    context: selection.context,
    sequence,
    recent: last([...(old?.recent ?? []), selection.candidate], MAX_RECENT),
    values: last([...values, { candidate: selection.candidate, lastUsed: sequence }], MAX_VALUES),
  };
  return {
    ...state,
    revision: state.revision + 1,
    contexts: last([...state.contexts.filter((c) => c !== old), context], MAX_CONTEXTS),
    seen: last([...state.seen, selection.selectionId], MAX_SEEN),
  };
}

/** Each learned candidate's bonus in one context: recent use counts most, repeated use a little. */
export function contextScores(state: CompletionLearningState, scope: string, context: string): Map<string, number> {
  const scores = new Map<string, number>();
  const found = state.contexts.find((c) => c.scope === scope && c.context === context);
  if (!found) return scores;
  for (const value of found.values) {
    const age = found.sequence - value.lastUsed;
    if (age >= FORGET_AFTER) continue;
    const picks = found.recent.filter((candidate) => candidate === value.candidate).length;
    scores.set(value.candidate, Math.min(MAX_LEARNING_SCORE, 18 / (1 + age) + (picks * 2) / 7));
  }
  return scores;
}

export class CompletionLearningClient {
  state: CompletionLearningState = EMPTY_LEARNING_STATE;
  ready = false;
  busy = false;
  error = "";
  pending: LearningSelection[] = [];

  private queue: Promise<void> = Promise.resolve();
  private listeners = new Set<() => void>();
  private scores = new Map<string, Map<string, number>>();
  private applied: CompletionLearningState | null = null;
  private version = 0;

  constructor(
    private readonly commands: LearningCommands,
    private readonly selectionId: () => string = newSelectionId,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Changes with every notification (for useSyncExternalStore). */
  getVersion = (): number => this.version;

  private changed(): void {
    this.scores.clear();
    this.applied = null;
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }

  accept = (value: unknown): void => {
    const state = readLearningState(value);
    if (!state) {
      this.ready = false;
      this.error = LEARNING_UNREADABLE;
    } else if (!this.ready || state.revision >= this.state.revision) {
      this.state = state;
      this.ready = true;
      this.error = "";
    }
    this.changed();
  };

  load = async (): Promise<void> => {
    const revision = this.state.revision;
    const result = await this.commands.loadCompletionLearning().catch(() => null);
    const newer = this.ready && this.state.revision > revision;
    if (newer) {
      const replied = result?.ok ? readLearningState(result.value) : null;
      if (!replied || replied.revision < this.state.revision) return;
    }
    if (result?.ok) {
      this.accept(result.value);
      return;
    }
    this.error = result ? result.error.message : LEARNING_UNREADABLE;
    this.ready = false;
    this.changed();
  };

  /** The state with every pick not yet answered applied. */
  snapshot = (): CompletionLearningState => {
    if (!this.applied) this.applied = this.pending.reduce(applySelection, this.state);
    return this.applied;
  };

  private active(): boolean {
    return this.ready && !this.busy && this.state.enabled;
  }

  private contextScores(scope: string, context: string): ReadonlyMap<string, number> {
    if (!this.active()) return NO_SCORES;
    const key = `${scope}:${context}`;
    let scores = this.scores.get(key);
    if (!scores) {
      scores = contextScores(this.snapshot(), scope, context);
      this.scores.set(key, scores);
    }
    return scores;
  }

  scope = (scope: string): LearningScope => ({
    score: (context, candidate) => this.contextScores(scope, context).get(candidate) ?? 0,
    scores: (context) => this.contextScores(scope, context),
    subscribe: this.subscribe,
    select: (context, candidate) => {
      if (!this.active()) return;
      const selection: LearningSelection = { scope, context, candidate, selectionId: this.selectionId() };
      this.pending = [...this.pending, selection];
      this.changed();
      this.enqueue(async () => {
        let failure: string | null = null;
        try {
          const result = await this.commands.recordCompletionSelection(scope, context, candidate, selection.selectionId);
          this.pending = this.pending.filter((p) => p !== selection);
          if (result.ok) {
            this.accept(result.value);
            return;
          }
          failure = `${SELECTION_NOT_REMEMBERED} ${result.error.message}`;
        } catch {
          this.pending = this.pending.filter((p) => p !== selection);
          failure = SELECTION_NOT_REMEMBERED;
        }
        this.error = failure;
        this.changed();
      });
    },
  });

  configure = (enabled: boolean | undefined, reset = false): Promise<void> => {
    if (this.busy) return this.flush();
    this.busy = true;
    this.changed();
    return this.enqueue(async () => {
      try {
        const result = await this.commands.configureCompletionLearning(enabled, reset);
        if (result.ok) this.accept(result.value);
        else {
          this.error = result.error.message;
          this.changed();
        }
      } catch {
        this.error = SETTINGS_NOT_SAVED;
        this.changed();
      } finally {
        this.busy = false;
        this.changed();
      }
    });
  };

  flush = (): Promise<void> => this.queue;

  private enqueue(request: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(request, request);
    return this.queue;
  }
}
