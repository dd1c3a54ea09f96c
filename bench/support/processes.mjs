// The processes a benchmark's program started, read from /proc.
import { readFileSync, readdirSync } from "node:fs";

/** USER_HZ on Linux: /proc's times are in these ticks. */
export const TICKS_PER_SECOND = 100;

/**
 * Every process under `root`, the root included: its id, command name, parent, processor time (utime + stime) and
 * start, both in ticks (the start after boot).
 */
export function processTree(root) {
  const all = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close);
      // After the name: state, ppid, …; utime and stime are the 12th and 13th of these, starttime the 20th.
      const fields = stat.slice(close + 2).split(" ");
      all.push({ pid: Number(entry), name, parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), started: Number(fields[19]) });
    } catch {
      // gone meanwhile
    }
  }
  const kept = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const process of all) {
      if (!kept.has(process.pid) && kept.has(process.parent)) {
        kept.add(process.pid);
        grew = true;
      }
    }
  }
  return all.filter((process) => kept.has(process.pid));
}

/** Whether a process is WebKit's web process (its name cut to 15 characters). */
export const isWebProcess = (process) => process.name.startsWith("WebKitWebProces");

/**
 * The wall-clock time (ms since the epoch) of a process's start, from its start in ticks after boot. The boot's
 * wall-clock time comes from /proc/uptime, on the same boot clock as the start and to a tick; /proc/stat's btime
 * is in whole seconds, up to a second off.
 */
export function startEpochMs(startedTicks) {
  const now = Date.now();
  const uptimeMs = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  return now - uptimeMs + (startedTicks * 1000) / TICKS_PER_SECOND;
}

/** The time from one process's start to another's, in ms, both read in ticks of the same boot clock. */
export const startedAfterMs = (later, earlier) => ((later.started - earlier.started) * 1000) / TICKS_PER_SECOND;
