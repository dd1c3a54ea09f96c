import { describe, expect, it } from "vitest";
import { TaskLanes } from "./lanes";

describe("TaskLanes", () => {
  it("runs a lane in order, shares queued tasks and drops them on clear", async () => {
    const lanes = new TaskLanes();
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const first = lanes.enqueue("src", "target", "a", async () => {
      await gate;
      order.push("a");
      throw new Error("fails");
    });
    const second = lanes.enqueue("src", "target", "b", async () => {
      order.push("b");
      return 2;
    });
    expect(lanes.enqueue("src", "target", "b", async () => 3)).toBe(second);
    release();
    await expect(first).rejects.toThrow("fails");
    await expect(second).resolves.toBe(2);
    expect(order).toEqual(["a", "b"]);

    let ran = false;
    let blocker!: () => void;
    const blocked = lanes.enqueue("src", "target", "c", () => new Promise<void>((r) => (blocker = r)));
    const dropped = lanes.enqueue("src", "target", "d", async () => {
      ran = true;
    });
    let stillCurrent = true;
    const watcher = lanes.enqueue("other", "lane", "e", async (current) => {
      await Promise.resolve();
      lanes.clear();
      stillCurrent = current();
    });
    await watcher;
    blocker();
    await blocked;
    await expect(dropped).rejects.toThrow();
    expect([ran, stillCurrent]).toEqual([false, false]);
  });
});
