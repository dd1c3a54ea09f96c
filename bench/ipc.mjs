// The IPC bridge, page to native and back, in the real application:
// round trips of a no-op command (1 and 100 in flight) and one 32 MiB reply.
import { readFileSync } from "node:fs";
import { startSorvel } from "../renderer/e2e/harness.mjs";
import { printMachine } from "./support/machine.mjs";

printMachine("before");

const CALLS = 1000;
const PAYLOAD = 32 * 1024 * 1024;

function peakKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
}

const app = await startSorvel();
try {
  const latencies = await app.driver.executeAsyncScript(
    `const [calls, inFlight, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
     const invoke = window.__SORVEL_SHELL__.invoke;
     // The page's clock is coarse (about 1 ms), so calls are timed in groups of
     // ten in a row and each call counts as its group's mean.
     (async () => {
       const result = {};
       for (const width of inFlight) {
         const times = [];
         for (let sent = 0; sent < calls; sent += 10 * width) {
           const start = performance.now();
           for (let step = 0; step < 10; step += 1) {
             await Promise.all(Array.from({ length: width }, () => invoke("update_status", {})));
           }
           const each = (performance.now() - start) / 10;
           for (let i = 0; i < width * 10; i += 1) times.push(each);
         }
         times.sort((a, b) => a - b);
         result[width] = { median: times[Math.floor(times.length / 2)], p99: times[Math.floor(times.length * 0.99)] };
       }
       return result;
     })().then(done, (e) => done(String(e)));`,
    CALLS,
    [1, 100],
  );
  for (const [width, { median, p99 }] of Object.entries(latencies)) {
    console.log(`no-op round trip, ${width} in flight (time until all ${width} answered): median ${median.toFixed(3)} ms, p99 ${p99.toFixed(3)} ms`);
  }

  const pid = app.pid();
  const before = peakKiB(pid);
  const big = await app.driver.executeAsyncScript(
    `const [bytes, done] = [arguments[0], arguments[arguments.length - 1]];
     const start = performance.now();
     window.__SORVEL_SHELL__.invoke("automation_echo", { bytes }).then(
       (text) => done({ ms: performance.now() - start, length: text.length }), (e) => done({ error: String(e) }));`,
    PAYLOAD,
  );
  const after = peakKiB(pid);
  console.log(
    `32 MiB reply: ${big.ms.toFixed(0)} ms (${big.length} bytes received); Sorvel peak memory ${(after / 1024).toFixed(0)} MiB ` +
      `(${(before / 1024).toFixed(0)} MiB before; growth ${((after - before) / 1024 / 32).toFixed(2)}x the payload)`,
  );
} finally {
  await app.stop();
}
printMachine("after");
