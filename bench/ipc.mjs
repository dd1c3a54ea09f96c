// The IPC bridge, page to native and back, in the real application: round trips of a no-op command (1 and 100 in
// flight), SELECT 1 through execute_query against pgbench's libpq loop on the same cluster (the floor), and one
// 32 MiB reply. A throw-away cluster and Secret Service are started and stopped here.
//
// `node bench/ipc.mjs [--binary PATH]... [--rounds N]`: the sides (each binary given, or the built one, and pgbench)
// take turns over N rounds (5 by default), each going first in every other round.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { connectFixture, fixtureClient } from "../renderer/e2e/console.mjs";
import { newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { judge } from "./support/judge.mjs";
import { printMachine } from "./support/machine.mjs";
import { optionValues, roundOrder, roundsOption } from "./support/options.mjs";
import { startServices } from "./support/services.mjs";
import { median } from "./support/stats.mjs";

printMachine("before");

const binaries = optionValues("--binary");
const ROUNDS = roundsOption(5);
const NOOP_CALLS = 1000;
const QUERY_CALLS = 1000;
const PAYLOAD = 32 * 1024 * 1024;
// A query's cost through the window: at most libpq's, one more round trip and half a millisecond.
const QUERY_GOAL_EXTRA_US = 500;

function peakKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
}

const spread = (values) => `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}`;

// The page's clock is coarse (about 1 ms), so calls are timed in groups in a row and each call counts as its
// group's mean; the round's figure is the median of its groups, in µs.
const timedCalls = `
  const [calls, width, group, command, args, done] = arguments;
  const invoke = window.__SORVEL_SHELL__.invoke;
  (async () => {
    const groups = [];
    for (let sent = 0; sent < calls; sent += group * width) {
      const start = performance.now();
      for (let step = 0; step < group; step += 1) {
        await Promise.all(Array.from({ length: width }, () => invoke(command, args)));
      }
      groups.push(((performance.now() - start) * 1000) / group);
    }
    groups.sort((a, b) => a - b);
    return groups[Math.floor(groups.length / 2)];
  })().then(done, (e) => done(String(e)));`;

async function pageRound(driver, calls, width, group, command, args) {
  const us = await driver.executeAsyncScript(timedCalls, calls, width, group, command, args);
  if (typeof us !== "number") throw new Error(`${command} failed in the page: ${us}`);
  return us;
}

/** pgbench's libpq loop: SELECT 1 `calls` times on one connection, simple protocol; its average latency in µs. */
function pgbenchRound(server, script, calls) {
  const output = execFileSync(
    join(server.SORVEL_TEST_PG_BIN, "pgbench"),
    ["-n", "-f", script, "-t", String(calls), "-h", server.SORVEL_TEST_PG_HOST, "-p", server.SORVEL_TEST_PG_PORT,
      "-U", server.SORVEL_TEST_PG_USER, server.SORVEL_TEST_PG_DATABASE],
    { env: { ...process.env, PGPASSWORD: server.SORVEL_TEST_PG_PASSWORD }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] },
  );
  return Number(/latency average = ([\d.]+) ms/.exec(output)[1]) * 1000;
}

const { server, secrets, stop } = startServices("ipc");
const client = fixtureClient(server);
const apps = [];
try {
  await client.connect();
  const script = join(mkdtempSync(join(tmpdir(), "sorvel-ipc-")), "select1.sql");
  writeFileSync(script, "SELECT 1;\n");
  const sides = binaries.length ? binaries : [undefined];
  for (const binary of sides) {
    const app = await startSorvel({ home: newHome("sorvel-bench-ipc-"), binary, env: { DBUS_SESSION_BUS_ADDRESS: secrets.DBUS_SESSION_BUS_ADDRESS } });
    apps.push({ name: binary ?? "built", app, noop1: [], noop100: [], query: [], ratio: [], difference: [] });
    await connectFixture(app.driver, client, server);
    // Warm: the first calls load code and connections.
    await pageRound(app.driver, 100, 1, 10, "execute_query", { sql: "SELECT 1", sessionId: null });
  }
  const libpq = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = roundOrder(apps.length + 1, round);
    let floor = 0;
    const figures = new Map();
    for (const index of order) {
      if (index === apps.length) {
        floor = pgbenchRound(server, script, QUERY_CALLS);
        libpq.push(floor);
        continue;
      }
      const side = apps[index];
      side.noop1.push(await pageRound(side.app.driver, NOOP_CALLS, 1, 50, "update_status", {}));
      side.noop100.push(await pageRound(side.app.driver, NOOP_CALLS * 10, 100, 10, "update_status", {}));
      const query = await pageRound(side.app.driver, QUERY_CALLS, 1, 50, "execute_query", { sql: "SELECT 1", sessionId: null });
      side.query.push(query);
      figures.set(side, query);
    }
    for (const [side, query] of figures) {
      side.ratio.push(query / floor);
      side.difference.push(query - floor);
    }
  }
  console.log(`SELECT 1, libpq (pgbench, ${QUERY_CALLS} per round): median ${median(libpq).toFixed(0)} µs, rounds ${spread(libpq)} µs`);
  for (const side of apps) {
    console.log(`[${side.name}]`);
    console.log(`no-op round trip, 1 in flight: median ${median(side.noop1).toFixed(0)} µs, rounds ${spread(side.noop1)} µs`);
    console.log(
      `no-op round trip, 100 in flight (time until all 100 answered): median ${median(side.noop100).toFixed(0)} µs, rounds ${spread(side.noop100)} µs`,
    );
    console.log(
      `SELECT 1 through the page (execute_query): median ${median(side.query).toFixed(0)} µs, rounds ${spread(side.query)} µs; ` +
        `difference to libpq median ${median(side.difference).toFixed(0)} µs, rounds ${spread(side.difference)} µs; ratio ${median(side.ratio).toFixed(2)}`,
    );
    judge(`SELECT 1 through the page against libpq [${side.name}]`, {
      figure: median(side.query),
      floor: median(libpq),
      unit: "us",
      goal: { on: "difference", most: median(libpq) + QUERY_GOAL_EXTRA_US },
      ratio: median(side.ratio),
    });
  }

  for (const side of apps) {
    const pid = side.app.pid();
    const before = peakKiB(pid);
    const big = await side.app.driver.executeAsyncScript(
      `const [bytes, done] = [arguments[0], arguments[arguments.length - 1]];
       const start = performance.now();
       window.__SORVEL_SHELL__.invoke("automation_echo", { bytes }).then(
         (text) => done({ ms: performance.now() - start, length: text.length }), (e) => done({ error: String(e) }));`,
      PAYLOAD,
    );
    if (big.error) throw new Error(`the 32 MiB reply failed: ${big.error}`);
    const after = peakKiB(pid);
    console.log(
      `[${side.name}] 32 MiB reply: ${big.ms.toFixed(0)} ms (${big.length} bytes received); Sorvel peak memory ${(after / 1024).toFixed(0)} MiB ` +
        `(${(before / 1024).toFixed(0)} MiB before; growth ${((after - before) / 1024 / 32).toFixed(2)}x the payload)`,
    );
  }
} finally {
  for (const side of apps) await side.app.stop();
  await client.end().catch(() => {});
  stop();
}
printMachine("after");
