// The verdict line every window benchmark ends a figure with: the figure (a median unless named otherwise), the
// floor measured in the same run on the same machine, their difference, the goal, and pass or miss, with the load
// average it was measured under. bench/run collects the "verdict:" lines and names the misses.
//   node bench/support/judge.mjs NAME FIGURE FLOOR UNIT ON most|least BOUND [RATIO]   the same from a shell script
import { fileURLToPath } from "node:url";
import { loadAverage } from "./machine.mjs";

/**
 * `goal` is { on: "difference" | "figure" | "ratio", most?: number, least?: number }: the value judged and its bound.
 * `ratio` is the judged ratio when given (a median of per-round ratios), else figure / floor. Answers whether the goal
 * was met; a value that is not a finite number is a miss.
 */
export function judge(name, { figure, floor, unit = "ms", goal, ratio = floor > 0 ? figure / floor : Number.NaN }) {
  const difference = figure - floor;
  const judged = { difference, figure, ratio }[goal.on];
  const met =
    Number.isFinite(judged) && (goal.most === undefined || judged <= goal.most) && (goal.least === undefined || judged >= goal.least);
  const bound = goal.most !== undefined ? `≤ ${goal.most}` : `≥ ${goal.least}`;
  const goalUnit = goal.on === "ratio" ? "×" : ` ${unit}`;
  console.log(
    `verdict: ${name}: ${figure.toFixed(1)} ${unit}, floor ${floor.toFixed(1)} ${unit}, difference ${difference.toFixed(1)} ${unit}` +
      `${Number.isFinite(ratio) ? `, ratio ${ratio.toFixed(3)}` : ""}; goal ${goal.on} ${bound}${goalUnit}: ${met ? "pass" : "miss"}` +
      ` (load average ${loadAverage()})`,
  );
  return met;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [name, figure, floor, unit, on, side, bound, ratio] = process.argv.slice(2);
  const goal = { on, [side]: Number(bound) };
  judge(name, { figure: Number(figure), floor: Number(floor), unit, goal, ...(ratio === undefined ? {} : { ratio: Number(ratio) }) });
}
