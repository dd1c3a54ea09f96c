import { describe, expect, it, vi } from "vitest";
import { lazyModule } from "./lazyModule";

describe("lazyModule", () => {
  it("waits for whoever asks without asking itself, then answers synchronously", async () => {
    const importer = vi.fn(async () => ({ name: "parser" }));
    const module = lazyModule(importer);
    const arrived = module.arrived();
    await Promise.resolve();
    expect(importer).not.toHaveBeenCalled();
    expect(module.current()).toBeNull();
    const loaded = await module.load();
    await expect(arrived).resolves.toBe(loaded);
    expect(module.current()).toBe(loaded);
    await expect(module.arrived()).resolves.toBe(loaded);
    await module.load();
    expect(importer).toHaveBeenCalledTimes(1);
  });

  it("passes a failed load to those waiting, and the next caller asks again", async () => {
    const importer = vi.fn().mockRejectedValueOnce(new Error("chunk missing")).mockResolvedValueOnce({ name: "parser" });
    const module = lazyModule<{ name: string }>(importer);
    const first = module.arrived();
    await expect(module.load()).rejects.toThrow("chunk missing");
    await expect(first).rejects.toThrow("chunk missing");
    const second = module.arrived();
    await expect(module.load()).resolves.toEqual({ name: "parser" });
    await expect(second).resolves.toEqual({ name: "parser" });
    expect(importer).toHaveBeenCalledTimes(2);
  });
});
