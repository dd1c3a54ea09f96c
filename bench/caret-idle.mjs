// What an idle window costs with a result shown and the caret in the SQL editor: the processor time of the web
// process (and of the program), the frames drawn to the screen (X DAMAGE bursts, bench/support/screen.mjs) and the
// wakeups of every thread (context switches, /proc/<pid>/task/*/status) over CARET_IDLE_SECONDS (60) seconds after
// the editor takes the focus, nothing else happening. The goal: under 0.5 % of a core, and no thread waking
// while nothing changes. Two sides in alternating rounds (CARET_IDLE_ROUNDS, 3): the build as it is, and the same
// build with CodeMirror's CSS blink animation put back (the caret before the timer blink), so the two differ in
// the caret alone. A throw-away cluster and Secret Service are started and stopped here.
import { readFileSync, readdirSync } from "node:fs";
import { By, connectFixture, fixtureClient, Key, press, typeSql, until } from "../renderer/e2e/console.mjs";
import { newHome, startSorvel, waitFor } from "../renderer/e2e/harness.mjs";
import { screenEvents, screenToolBuilt } from "./support/screen.mjs";
import { judge } from "./support/judge.mjs";
import { loadAverage, printMachine } from "./support/machine.mjs";
import { isWebProcess, processTree, TICKS_PER_SECOND } from "./support/processes.mjs";
import { startServices } from "./support/services.mjs";

const SECONDS = Number(process.env.CARET_IDLE_SECONDS ?? 60);
const GOAL_PERCENT = 0.5;
// A thread waking less often than this is counted as quiet (a timer of a few seconds, the X connection).
const QUIET_WAKEUPS_PER_SECOND = 1;
const ROUNDS = Number(process.env.CARET_IDLE_ROUNDS ?? 3);
const ANIMATED =
  "const style = document.createElement('style');" +
  "style.textContent = '.cm-editor.cm-focused > .cm-scroller > .cm-cursorLayer { animation: steps(1) cm-blink 1.2s infinite !important; }';" +
  "document.head.append(style);";

printMachine("before");

const ticksOf = (processes, web) =>
  processes.filter((process) => isWebProcess(process) === web).reduce((sum, process) => sum + process.ticks, 0);

/** Every thread of the processes, keyed by process and thread id, with its names and context switches. */
function threads(processes) {
  const all = new Map();
  for (const process of processes) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${process.pid}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        const status = readFileSync(`/proc/${process.pid}/task/${task}/status`, "utf8");
        const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? 0);
        const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? "?";
        all.set(`${process.pid}/${task}`, { process: process.name, name, switches: field("voluntary_ctxt_switches") + field("nonvoluntary_ctxt_switches") });
      } catch {
        // gone meanwhile
      }
    }
  }
  return all;
}

/** The threads that woke during the idle time, most often first: "process/thread" names with wakeups a second. */
function wakeups(before, after, seconds) {
  const woke = [];
  for (const [key, thread] of after) {
    const earlier = before.get(key);
    if (!earlier) continue;
    const rate = (thread.switches - earlier.switches) / seconds;
    if (rate >= QUIET_WAKEUPS_PER_SECOND) woke.push({ name: `${thread.process}/${thread.name}`, rate });
  }
  return woke.sort((a, b) => b.rate - a.rate);
}

async function measure(animated, server, secrets) {
  const app = await startSorvel({ home: newHome("sorvel-bench-idle-"), env: { DBUS_SESSION_BUS_ADDRESS: secrets.DBUS_SESSION_BUS_ADDRESS } });
  try {
    const { driver } = app;
    const client = fixtureClient(server);
    await client.connect();
    try {
      await connectFixture(driver, client, server);
    } finally {
      await client.end();
    }
    await typeSql(driver, "SELECT g AS n, md5(g::text) AS digest FROM generate_series(1, 200) g");
    await press(driver, [Key.CONTROL], Key.ENTER);
    await waitFor("the result's rows", async () => (await driver.findElements(By.css(".grid-table tr.grid-row"))).length > 0);
    const editor = await driver.wait(until.elementLocated(By.css(".cm-content")), 30000);
    if (animated) await driver.executeScript(ANIMATED);
    await driver.executeScript("arguments[0].focus()", editor);
    await new Promise((done) => setTimeout(done, 2000));
    const root = await app.pid();
    const before = processTree(root);
    const threadsBefore = threads(before);
    const started = process.hrtime.bigint();
    let frames = null;
    if (screenToolBuilt()) {
      frames = screenEvents("idle", SECONDS * 10, 100, { frames: true }).bursts.length;
    } else {
      await new Promise((done) => setTimeout(done, SECONDS * 1000));
    }
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const after = processTree(root);
    const woke = wakeups(threadsBefore, threads(after), seconds);
    const percent = (web) => ((ticksOf(after, web) - ticksOf(before, web)) / TICKS_PER_SECOND / seconds) * 100;
    return { web: percent(true), program: percent(false), frames: frames === null ? null : frames / seconds, woke };
  } finally {
    await app.stop();
  }
}

const label = (animated) => (animated ? "CSS blink animation (before)" : "this build");
const results = new Map();
const { server, secrets, stop } = startServices("caret-idle");
try {
  for (let round = 0; round < ROUNDS; round += 1) {
    // The side that goes first changes every round.
    const turn = round % 2 === 0 ? [true, false] : [false, true];
    for (const binary of turn) {
      const figures = await measure(binary, server, secrets);
      console.log(
        `round ${round + 1}, ${label(binary)}: web process ${figures.web.toFixed(2)} % of a core, program ${figures.program.toFixed(2)} %` +
          (figures.frames === null ? "" : `, ${figures.frames.toFixed(1)} frames a second`) +
          `; load average ${loadAverage()}`,
      );
      const woke = figures.woke.map((thread) => `${thread.name} ${thread.rate.toFixed(1)}`).join(", ");
      console.log(`  threads waking ${QUIET_WAKEUPS_PER_SECOND} or more times a second: ${woke || "none"}`);
      if (!results.has(label(binary))) results.set(label(binary), []);
      results.get(label(binary)).push(figures);
    }
  }
} finally {
  stop();
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `[${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)}]`;
for (const [name, list] of results) {
  const web = list.map((entry) => entry.web);
  const frames = list.map((entry) => entry.frames).filter((value) => value !== null);
  console.log(
    `${name}: caret in the editor, ${SECONDS} s idle: web process median ${median(web).toFixed(2)} % ${spread(web)}` +
      (frames.length ? `, frames a second median ${median(frames).toFixed(1)} ${spread(frames)}` : "") +
      `; web process and program together ${median(list.map((entry) => entry.web + entry.program)).toFixed(2)} %, goal under ${GOAL_PERCENT} %`,
  );
}
const ours = results.get(label(false)) ?? [];
judge(`idle, caret in the editor and a result shown, ${SECONDS} s, web process and program`, {
  figure: ours.length ? median(ours.map((entry) => entry.web + entry.program)) : Number.NaN,
  floor: 0,
  unit: "% of a core",
  goal: { on: "figure", most: GOAL_PERCENT },
});
printMachine("after");
