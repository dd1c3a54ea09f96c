// The line every benchmark prints beside its figures: the processor and the load average it ran under.
import { readFileSync } from "node:fs";
import { availableParallelism, cpus } from "node:os";

export const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/** "<when>: <model>, <n> threads; load average <1> <5> <15>" on stdout. */
export function printMachine(when = "machine") {
  console.log(`${when}: ${cpus()[0]?.model ?? "unknown processor"}, ${availableParallelism()} threads; load average ${loadAverage()}`);
}
