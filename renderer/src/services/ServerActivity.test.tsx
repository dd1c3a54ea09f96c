// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withTestRoot } from "../testing/reactRoot";
import { formatActivityDuration, REFRESH_MS, ServerActivity } from "./ServerActivity";
import type { ServerBackend } from "../records/serviceRecords";
import type { ServerActivityReply } from "../records/serviceRecords";

const page = withTestRoot();
const $ = <T extends Element>(selector: string) => page.$<T>(selector);
const $$ = (selector: string) => [...page.container.querySelectorAll(selector)];
const button = (label: string) =>
  $$("button").find((b) => b.textContent === label || b.getAttribute("aria-label") === label) as HTMLButtonElement | undefined;

const backend = (pid: number, state: string, more: Partial<ServerBackend> = {}): ServerBackend => ({
  pid,
  user: "u",
  database: "d",
  application: "psql",
  client: "127.0.0.1",
  state,
  wait: "",
  stateSeconds: 5,
  transactionSeconds: null,
  blockedBy: [],
  query: `query of ${pid}`,
  ...more,
});
const ok = (value: ServerActivityReply) => ({ ok: true as const, value });
const flush = () => act(async () => undefined);

describe("formatActivityDuration", () => {
  it.each([
    [null, ""],
    [0, "0s"],
    [59, "59s"],
    [60, "1m 0s"],
    [3599, "59m 59s"],
    [3661, "1h 1m"],
  ])("%s → %s", (seconds, text) => expect(formatActivityDuration(seconds)).toBe(text));
});

describe("server activity view", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const render = (props: Partial<Parameters<typeof ServerActivity>[0]> = {}) => {
    const onLoad = vi.fn(async () => ok({ signalled: null, backends: [backend(7, "active", { blockedBy: [9] }), backend(9, "idle")] }));
    const onSignal = vi.fn(async ({ pid }: { pid: number }) => ok({ signalled: pid !== 404, backends: [backend(9, "idle")] }));
    const onClose = vi.fn();
    page.render(<ServerActivity visible sourceName="Fixture" readOnly={false} onLoad={onLoad} onSignal={onSignal} onClose={onClose} {...props} />);
    return { onLoad, onSignal, onClose };
  };

  it("lists backends, hides idle ones, cancels, and terminates only after confirmation", async () => {
    const { onLoad, onSignal } = render();
    await flush();
    expect(onLoad).toHaveBeenCalledTimes(1);
    expect($$("tbody tr").map((r) => r.getAttribute("data-pid"))).toEqual(["7", "9"]);
    expect($("tbody tr").className).toContain("blocked");
    expect($(".server-activity-footer span").textContent).toBe("2 of 2 sessions");
    act(() => $<HTMLInputElement>("label:nth-of-type(2) input").click());
    expect($$("tbody tr")).toHaveLength(1);
    expect($(".server-activity-footer span").textContent).toBe("1 of 2 sessions");

    expect(button("Cancel query")?.disabled).toBe(true);
    act(() => button("Select backend 7")?.click());
    expect(button("Select backend 7")?.getAttribute("aria-pressed")).toBe("true");
    expect($(".server-activity-inspector pre").textContent).toBe("query of 7");
    act(() => button("Cancel query")?.click());
    await flush();
    expect(onSignal).toHaveBeenLastCalledWith({ pid: 7, terminate: false }, expect.any(AbortSignal));
    expect($("[role=status]").textContent).toBe("Cancellation was sent to backend 7.");

    act(() => $<HTMLInputElement>("label:nth-of-type(2) input").click());
    act(() => button("Select backend 9")?.click());
    act(() => button("Terminate session…")?.click());
    expect(onSignal).toHaveBeenCalledTimes(1);
    act(() => button("Confirm: terminate 9")?.click());
    await flush();
    expect(onSignal).toHaveBeenLastCalledWith({ pid: 9, terminate: true }, expect.any(AbortSignal));
    expect($("[role=status]").textContent).toBe("Termination was sent to backend 9.");
  });

  it("refreshes every 5 seconds except while a termination awaits confirmation", async () => {
    const { onLoad } = render();
    await flush();
    act(() => $<HTMLInputElement>("label:nth-of-type(1) input").click());
    await act(async () => vi.advanceTimersByTime(REFRESH_MS));
    expect(onLoad).toHaveBeenCalledTimes(2);
    act(() => button("Select backend 9")?.click());
    act(() => button("Terminate session…")?.click());
    await act(async () => vi.advanceTimersByTime(REFRESH_MS * 3));
    expect(onLoad).toHaveBeenCalledTimes(2);
    act(() => button("Select backend 7")?.click());
    await act(async () => vi.advanceTimersByTime(REFRESH_MS));
    expect(onLoad).toHaveBeenCalledTimes(3);
  });

  it("keeps the rows and disables the actions while a failed listing shows its error", async () => {
    const onLoad = vi
      .fn()
      .mockResolvedValueOnce(ok({ backends: [backend(7, "active")] }))
      .mockResolvedValueOnce({ ok: false, error: { message: "Connection refused." } })
      .mockRejectedValueOnce(new Error("boom"));
    render({ onLoad });
    await flush();
    act(() => button("Select backend 7")?.click());
    act(() => button("Refresh")?.click());
    await flush();
    expect($("[role=alert]").textContent).toContain("Connection refused.");
    expect($$("tbody tr")).toHaveLength(1);
    expect(button("Cancel query")?.disabled).toBe(true);
    act(() => button("Retry")?.click());
    await flush();
    expect($("[role=alert]").textContent).toContain("Server activity could not be read. Check the connection and retry.");
  });

  it("reports a backend that ended, refuses actions on read-only sources, and closes on Escape", async () => {
    const { onClose } = render({ readOnly: true });
    await flush();
    act(() => button("Select backend 7")?.click());
    expect(button("Cancel query")?.disabled).toBe(true);
    expect(button("Cancel query")?.title).toBe("This data source is read only.");
    act(() => $(".server-activity").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onClose).toHaveBeenCalled();

    const onSignal = vi.fn(async () => ok({ signalled: false, backends: [] }));
    render({ onSignal });
    await flush();
    act(() => button("Select backend 7")?.click());
    act(() => button("Cancel query")?.click());
    await flush();
    expect($("[role=status]").textContent).toBe("Backend 7 no longer exists.");
    expect($("table")).toBeNull();
    expect(page.container.textContent).toContain("No client backends other than this monitor.");
  });

  it("aborts a listing when hidden and shows nothing from it", async () => {
    let release: (value: unknown) => void = () => undefined;
    const onLoad = vi.fn((signal: AbortSignal) => new Promise<never>((resolve) => (release = resolve as never)).then(() => {
      expect(signal.aborted).toBe(true);
      return ok({ backends: [backend(1, "active")] });
    }));
    const props = { sourceName: "Fixture", readOnly: false, onLoad, onSignal: vi.fn(), onClose: vi.fn() };
    page.render(<ServerActivity visible {...props} />);
    expect(page.container.textContent).toContain("Reading server activity…");
    page.render(<ServerActivity visible={false} {...props} />);
    await act(async () => release(undefined));
    expect($("table")).toBeNull();
    expect(page.container.textContent).toContain("Reading server activity…");
  });
});
