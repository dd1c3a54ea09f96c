// The registry of a window's long operations (running, canceling and finished) with their limits and cancel functions.
import { maskAndCut, maskSecrets } from "./maskSecrets";

export type ActivityState = "running" | "canceling" | "completed" | "failed" | "canceled";

export interface ActivityOrigin {
  projectId: string;
  projectName: string;
  sourceId: string | null;
  sourceName: string | null;
}

export interface Activity {
  readonly id: string;
  readonly kind: string;
  readonly label: string;
  readonly origin: ActivityOrigin;
  readonly state: ActivityState;
  readonly startedAt: number;
  readonly finishedAt?: number;
  readonly cancelable: boolean;
  readonly phase?: string;
  readonly rows?: number;
  readonly bytes?: number;
  readonly total?: number;
  readonly path?: string;
  readonly detail?: string;
  readonly error?: string;
}

export type CancelFunction = () => unknown | Promise<unknown>;

export const LABEL_LIMIT = 200;
export const PHASE_LIMIT = 120;
export const PATH_LIMIT = 4096;
/** Finished activities kept beside every active one. */
export const FINISHED_KEPT = 100;

export const ID_IN_USE = "This activity identifier is already in use.";
export const NOT_COMPLETED = "The operation could not be completed.";
export const CANCELED_DETAIL = "The operation was canceled.";
export const CANCEL_REFUSED = "The operation has not stopped. Close any system file chooser or try canceling again.";
export const CANCEL_FAILED = "Cancellation could not be requested. Try again.";

const isActive = (activity: Activity) => activity.state === "running" || activity.state === "canceling";
const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

/** One window's list of long operations, newest first; every change publishes a new frozen list. */
export class ActivityRegistry {
  private list: readonly Activity[] = Object.freeze([]);
  private readonly cancels = new Map<string, CancelFunction>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly clock: () => number = () => Date.now()) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): readonly Activity[] => this.list;

  get jobs(): readonly Activity[] {
    return this.list;
  }

  hasActive(): boolean {
    return this.list.some(isActive);
  }

  begin(options: { id?: string; kind: string; label: string; origin: ActivityOrigin; cancel?: CancelFunction }): string {
    const id = options.id ?? crypto.randomUUID();
    if (this.list.some((activity) => activity.id === id)) throw new Error(ID_IN_USE);
    if (options.cancel) this.cancels.set(id, options.cancel);
    const origin = options.origin;
    const activity: Activity = {
      id,
      kind: options.kind,
      label: maskAndCut(options.label, LABEL_LIMIT),
      origin: {
        projectId: origin.projectId,
        projectName: maskAndCut(origin.projectName, LABEL_LIMIT),
        sourceId: origin.sourceId,
        sourceName: origin.sourceName === null ? null : maskAndCut(origin.sourceName, LABEL_LIMIT),
      },
      state: "running",
      startedAt: this.clock(),
      cancelable: options.cancel !== undefined,
    };
    this.publish([activity, ...this.list]);
    return id;
  }

  update(id: string, change: { phase?: unknown; rows?: unknown; bytes?: unknown; total?: unknown }): void {
    this.change(id, true, (activity) => {
      const next: { -readonly [K in keyof Activity]: Activity[K] } = { ...activity };
      if (typeof change.phase === "string") next.phase = maskAndCut(change.phase, PHASE_LIMIT);
      if (isCount(change.rows)) next.rows = change.rows;
      if (isCount(change.bytes)) next.bytes = change.bytes;
      if (isCount(change.total)) next.total = change.total;
      return next;
    });
  }

  finish(id: string, result: { path?: string; detail?: string } = {}): void {
    this.end(id, (activity) => {
      const { phase: _phase, error: _error, ...rest } = activity;
      return {
        ...rest,
        state: "completed",
        ...(result.path !== undefined ? { path: maskAndCut(result.path, PATH_LIMIT) } : {}),
        ...(result.detail !== undefined ? { detail: maskSecrets(result.detail) } : {}),
      };
    });
  }

  fail(id: string, error: unknown): void {
    const text =
      error instanceof Error ? error.message : typeof error === "string" ? error : NOT_COMPLETED;
    const message = maskSecrets(text);
    this.end(id, (activity) => {
      const { phase: _phase, ...rest } = activity;
      const canceled = activity.state === "canceling" && /cancel/i.test(message);
      return { ...rest, state: canceled ? "canceled" : "failed", error: message };
    });
  }

  canceled(id: string, detail: string = CANCELED_DETAIL): void {
    this.end(id, (activity) => {
      const { phase: _phase, ...rest } = activity;
      return { ...rest, state: "canceled", detail: maskSecrets(detail) };
    });
  }

  dismiss(id: string): void {
    const activity = this.list.find((entry) => entry.id === id);
    if (!activity || isActive(activity)) return;
    this.publish(this.list.filter((entry) => entry.id !== id));
  }

  clearCompleted(): void {
    this.publish(this.list.filter(isActive));
  }

  async cancel(id: string): Promise<void> {
    const activity = this.list.find((entry) => entry.id === id);
    const cancel = this.cancels.get(id);
    if (!activity || activity.state !== "running" || !cancel) return;
    this.change(id, true, ({ detail: _detail, ...rest }) => ({ ...rest, state: "canceling" }));
    const backToRunning = (detail: string) =>
      this.change(id, true, (current) => (current.state === "canceling" ? { ...current, state: "running", detail } : current));
    try {
      if ((await cancel()) === false) backToRunning(CANCEL_REFUSED);
    } catch (error) {
      backToRunning(error instanceof Error ? maskSecrets(error.message) : CANCEL_FAILED);
    }
  }

  private end(id: string, change: (activity: Activity) => Activity): void {
    this.change(id, true, (activity) => {
      this.cancels.delete(id);
      return { ...change(activity), finishedAt: this.clock(), cancelable: false };
    });
  }

  private change(id: string, activeOnly: boolean, change: (activity: Activity) => Activity): void {
    const index = this.list.findIndex((activity) => activity.id === id);
    if (index < 0 || (activeOnly && !isActive(this.list[index]))) return;
    const next = [...this.list];
    next[index] = change(this.list[index]);
    this.publish(next);
  }

  private publish(list: Activity[]): void {
    let finished = 0;
    const kept = list.filter((activity) => isActive(activity) || ++finished <= FINISHED_KEPT);
    this.list = Object.freeze(kept.map((activity) => Object.freeze(activity)));
    for (const listener of [...this.listeners]) listener();
  }
}
