// Input to screen for the window benches: runs screen-damage (bench/support/screen_damage.c, built by the
// benchmarks target) on the test display. Keys go to the focused web view through XTest, as a person's keys do,
// and each is timed to the X server's first DAMAGE report after it, i.e. to pixels changed on the screen.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { buildDir, display } from "../../renderer/e2e/harness.mjs";

const tool = join(buildDir, "bench", "screen-damage");

/** Whether the tool was built (the benchmarks target builds it when libxdamage-dev and libxtst-dev are present). */
export const screenToolBuilt = () => existsSync(tool);

/**
 * Sends `count` events `gapMs` apart: "keys" (x, every tenth a BackSpace), "text" (`count` is a word: its letters),
 * "pages" (Page Down), "idle" (nothing) or "wheel" (a step
 * down at screen point `at`). Answers one record per event and, for `frames`, every damage burst after it.
 */
export function screenEvents(mode, count, gapMs, { at, frames = false } = {}) {
  const args = [mode, String(count), String(gapMs)];
  if (mode === "wheel") args.push(String(Math.round(at.x)), String(Math.round(at.y)));
  const env = { ...process.env, DISPLAY: display() };
  if (frames) env.FRAMES = "1";
  const output = execFileSync(tool, args, { env, stdio: ["ignore", "pipe", "inherit"], encoding: "utf8" });
  const events = [];
  const bursts = [];
  for (const line of output.trim().split("\n")) {
    const parts = line.split(" ");
    if (parts[0] === "frame") {
      bursts.push({ event: Number(parts[1]), at: Number(parts[2]), area: Number(parts[3]) });
      continue;
    }
    const [index, first, last, , , area, box] = parts;
    const [x, y, width, height] = box.split(",").map(Number);
    events.push({ index: Number(index), first: Number(first), last: Number(last), area: Number(area), box: { x, y, width, height } });
  }
  return { events, bursts };
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

/** "median …, p95 … (n=…); damaged median … px (box w×h)" for events' time to first damage. */
export function screenFigures({ events }) {
  const drawn = events.filter((event) => event.first >= 0);
  if (drawn.length === 0) return "no damage seen";
  const times = drawn.map((event) => event.first);
  const area = percentile(drawn.map((event) => event.area), 50);
  const box = drawn.find((event) => event.area === area)?.box;
  const missed = events.length - drawn.length;
  return (
    `median ${percentile(times, 50).toFixed(1)} ms, p95 ${percentile(times, 95).toFixed(1)} ms (n=${drawn.length}` +
    `${missed ? `, ${missed} without damage` : ""}); damaged median ${area.toLocaleString()} px` +
    (box ? ` (box ${box.width}×${box.height} at ${box.x},${box.y})` : "")
  );
}

/** Intervals between damage bursts (screen frames) while events keep coming. */
export function screenFrameIntervals({ bursts }) {
  const intervals = [];
  for (let i = 1; i < bursts.length; i += 1) intervals.push(bursts[i].at - bursts[i - 1].at);
  return intervals;
}

/** The screen point of a page point, for a window whose view fills it below the menu bar. */
export async function screenPoint(driver, x, y) {
  const origin = await driver.executeScript(
    "return { x: window.screenX + (window.outerWidth - window.innerWidth), y: window.screenY + (window.outerHeight - window.innerHeight) }",
  );
  return { x: origin.x + x, y: origin.y + y };
}
