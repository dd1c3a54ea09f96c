// How the end-to-end files split into shards that run at the same time (each on services of its own): by the
// durations recorded in durations.json, longest file first onto the shard with the least time so far. A file the
// record does not name yet counts as the record's median, so a new file lands in some shard without an edit.
import { median } from "../../bench/support/stats.mjs";

/** Parses SORVEL_E2E_SHARD ("2/3": the second of three; unset: one shard of all), or answers a sentence. */
export function parseShard(text) {
  if (text === undefined || text === "") return { shard: { index: 1, count: 1 } };
  const match = /^(\d+)\/(\d+)$/.exec(text);
  const index = match ? Number(match[1]) : 0;
  const count = match ? Number(match[2]) : 0;
  if (!match || count < 1 || index < 1 || index > count) {
    return { error: `SORVEL_E2E_SHARD must read "k/n" with k from 1 to n; it is "${text}".` };
  }
  return { shard: { index, count } };
}

/** What a file is expected to take by the record: its own seconds, or the record's median for a file it lacks. */
export function expectedSeconds(durations) {
  const known = (seconds) => Number.isFinite(seconds) && seconds > 0;
  const recorded = Object.values(durations).filter(known);
  const guess = recorded.length > 0 ? median(recorded) : 1;
  return (name) => (known(durations[name]) ? durations[name] : guess);
}

/**
 * Splits `names` (file names without ".e2e.mjs") into `count` shards balanced by `durations` (seconds by name).
 * Answers one list per shard, each in name order; every name is in exactly one list. The same names and record
 * always give the same split, so each shard's process computes it alone.
 */
export function splitByDuration(names, durations, count) {
  const weight = expectedSeconds(durations);
  const shards = Array.from({ length: count }, () => ({ names: [], seconds: 0 }));
  const longestFirst = [...names].sort((a, b) => weight(b) - weight(a) || (a < b ? -1 : a > b ? 1 : 0));
  for (const name of longestFirst) {
    const lightest = shards.reduce((best, shard) => (shard.seconds < best.seconds ? shard : best));
    lightest.names.push(name);
    lightest.seconds += weight(name);
  }
  return shards.map((shard) => shard.names.sort());
}
