// The window's workspace writes: debounced, and strictly one after the other.

export const SAVE_DEBOUNCE_MS = 250;

export interface Timers {
  set(run: () => void, delay: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (run, delay) => setTimeout(run, delay),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class SaveChain {
  private tail: Promise<unknown> = Promise.resolve();
  private timer: unknown = null;

  constructor(
    private readonly delay: number = SAVE_DEBOUNCE_MS,
    private readonly timers: Timers = realTimers,
  ) {}

  /** Runs the write once every earlier write has finished, successful or not. */
  append<T>(write: () => Promise<T>): Promise<T> {
    const run = this.tail.then(write, write);
    this.tail = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  /** Appends the write after the debounce (or `delay`); a newer schedule replaces a pending one. */
  schedule(write: () => Promise<unknown>, delay: number = this.delay): void {
    this.cancel();
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.append(write);
    }, delay);
  }

  /** Drops a pending debounced write; true when there was one. */
  cancel(): boolean {
    if (this.timer === null) return false;
    this.timers.clear(this.timer);
    this.timer = null;
    return true;
  }

  get pending(): boolean {
    return this.timer !== null;
  }
}
