// A reporter for node's test runner that writes the seconds each end-to-end file took (the sum of its top-level
// suites and cases, hooks included) as one JSON object keyed like durations.json, for the runner to print.
import { basename } from "node:path";

export default async function* durationReporter(source) {
  const seconds = {};
  for await (const event of source) {
    if ((event.type !== "test:pass" && event.type !== "test:fail") || event.data.nesting !== 0 || !event.data.file) continue;
    const name = basename(event.data.file).replace(/\.e2e\.mjs$/, "");
    seconds[name] = (seconds[name] ?? 0) + (event.data.details?.duration_ms ?? 0) / 1000;
  }
  yield `${JSON.stringify(seconds)}\n`;
}
