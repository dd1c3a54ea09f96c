// Where a page call's time goes, thread by thread: for a no-op command and for SELECT 1 through execute_query
// (1 in flight, as ipc.mjs times them), each thread of the program and of its web process with its processor
// time, its wait for a processor while runnable, its sleeps (voluntary switches) and its preemptions per call,
// read from the kernel's per-thread scheduler counters (/proc/PID/task/TID/schedstat and status) around the
// calls. Nothing is judged: it says which threads a call crosses and how often each is put to sleep and woken.
//
// `node bench/ipc-threads.mjs [--binary PATH]... [--calls N]`: each binary given (or the built one) in turn,
// N calls of each command (2,000 by default).
import { readdirSync, readFileSync } from "node:fs";
import { connectFixture, fixtureClient } from "../renderer/e2e/console.mjs";
import { newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { printMachine } from "./support/machine.mjs";
import { optionValue, optionValues } from "./support/options.mjs";
import { isWebProcess, processTree } from "./support/processes.mjs";
import { startServices } from "./support/services.mjs";

printMachine("before");

const binaries = optionValues("--binary");
const CALLS = Number(optionValue("--calls") ?? 2000);
// Threads below this processor time per call are left out of the table.
const SHOWN_US = 2;

const calls = `
  const [calls, command, args, done] = arguments;
  const invoke = window.__SORVEL_SHELL__.invoke;
  (async () => {
    const start = performance.now();
    for (let i = 0; i < calls; i += 1) await invoke(command, args);
    return ((performance.now() - start) * 1000) / calls;
  })().then(done, (e) => done(String(e)));`;

/** Every thread of the processes: name → [run ns, run-queue wait ns, voluntary switches, involuntary switches]. */
function counters(processes) {
  const all = new Map();
  for (const { pid, side } of processes) {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        const task = `/proc/${pid}/task/${tid}`;
        const [run, wait] = readFileSync(`${task}/schedstat`, "utf8").trim().split(" ").map(Number);
        const status = readFileSync(`${task}/status`, "utf8");
        const voluntary = Number(/\nvoluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]);
        const involuntary = Number(/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]);
        const name = readFileSync(`${task}/comm`, "utf8").trim();
        all.set(`${side} ${name} (${tid}${tid === String(pid) ? ", main" : ""})`, [run, wait, voluntary, involuntary]);
      } catch {
        // the thread ended while we looked
      }
    }
  }
  return all;
}

const { server, secrets, stop } = startServices("ipc-threads");
const client = fixtureClient(server);
try {
  await client.connect();
  for (const binary of binaries.length ? binaries : [undefined]) {
    const app = await startSorvel({ home: newHome("sorvel-bench-ipc-threads-"), binary, env: { DBUS_SESSION_BUS_ADDRESS: secrets.DBUS_SESSION_BUS_ADDRESS } });
    try {
      await connectFixture(app.driver, client, server);
      const pid = app.pid();
      const web = processTree(pid).find(isWebProcess);
      const processes = [{ pid, side: "program" }, ...(web ? [{ pid: web.pid, side: "web" }] : [])];
      console.log(`[${binary ?? "built"}]`);
      for (const [command, args] of [["update_status", {}], ["execute_query", { sql: "SELECT 1", sessionId: null }]]) {
        // Warm: the first calls load code.
        await app.driver.executeAsyncScript(calls, 200, command, args);
        const before = counters(processes);
        const us = await app.driver.executeAsyncScript(calls, CALLS, command, args);
        if (typeof us !== "number") throw new Error(`${command} failed in the page: ${us}`);
        const after = counters(processes);
        console.log(`${command}: ${us.toFixed(0)} µs a call over ${CALLS}; per call and thread:`);
        console.log("  processor µs   run-queue µs   sleeps   preempted   thread");
        const rows = [];
        for (const [name, now] of after) {
          const then = before.get(name) ?? [0, 0, 0, 0];
          const per = now.map((value, i) => (value - then[i]) / CALLS);
          if (per[0] / 1000 >= SHOWN_US) rows.push([name, per]);
        }
        rows.sort((a, b) => b[1][0] - a[1][0]);
        for (const [name, [run, wait, voluntary, involuntary]] of rows) {
          console.log(
            `  ${(run / 1000).toFixed(1).padStart(12)} ${(wait / 1000).toFixed(1).padStart(14)} ${voluntary.toFixed(2).padStart(8)} ` +
              `${involuntary.toFixed(2).padStart(11)}   ${name}`,
          );
        }
      }
    } finally {
      await app.stop();
    }
  }
} finally {
  await client.end().catch(() => {});
  stop();
}
printMachine("after");
