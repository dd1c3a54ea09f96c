// Serialises catalog detail loads per data source and target; a clear drops what was queued.

export type LaneTask<T> = (current: () => boolean) => Promise<T>;

export class TaskLanes {
  private generation = 0;
  private tails = new Map<string, Promise<unknown>>();
  private queued = new Map<string, Promise<unknown>>();

  enqueue<T>(first: string, second: string, key: string, task: LaneTask<T>): Promise<T> {
    const lane = JSON.stringify([first, second]);
    const id = JSON.stringify([first, second, key]);
    const existing = this.queued.get(id);
    if (existing) return existing as Promise<T>;
    const generation = this.generation;
    const current = () => generation === this.generation;
    const previous = this.tails.get(lane) ?? Promise.resolve();
    const run = previous.then(
      () => (current() ? task(current) : Promise.reject(new Error("The catalog request was dropped."))),
      () => (current() ? task(current) : Promise.reject(new Error("The catalog request was dropped."))),
    );
    const settled = run.finally(() => {
      if (this.queued.get(id) === run) this.queued.delete(id);
    });
    this.tails.set(lane, settled.catch(() => undefined));
    this.queued.set(id, run);
    settled.catch(() => undefined);
    return run;
  }

  clear(): void {
    this.generation++;
    this.queued.clear();
    this.tails.clear();
  }
}
