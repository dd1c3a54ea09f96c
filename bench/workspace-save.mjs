// The debounced save of a window at 1, 8 and 32 MiB workspaces, in the real
// program: what the window sends (its own project) and receives (the other
// projects without their text), timed from the page, with the longest time the
// page's main thread was kept from running other work (a 1 ms probe): a key
// typed during a save waits at most that long.
import { rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { storeWorkspace, workspaceOf } from "./support/workspace.mjs";
import { printMachine } from "./support/machine.mjs";

printMachine("before");

const SAVES = 10;

for (const mib of [1, 8, 32]) {
  const home = newHome("sorvel-bench-");
  // The program writes a few members more than this text has: room for them below the 32 MiB limit.
  const text = workspaceOf(Math.floor(mib * 1024 * 1024 * 0.96));
  storeWorkspace(home, text);
  const app = await startSorvel({ home });
  try {
    const { driver } = app;
    await driver.wait(
      async () => driver.executeScript('return document.querySelector(".workbench[data-first-run=checked]") !== null && !document.querySelector(".project-transition")'),
      60000,
    );
    const figures = await driver.executeAsyncScript(
      `const [saves, done] = [arguments[0], arguments[arguments.length - 1]];
       const call = window.__sorvelTest.callCommand;
       (async () => {
         const loaded = await call("load_workspace", {});
         const shown = loaded.value;
         const own = shown.projects.find((p) => p.id === shown.activeProjectId);
         const sent = { ...shown, projects: [own] };
         const bytes = new TextEncoder().encode(JSON.stringify(sent)).length;
         const received = new TextEncoder().encode(JSON.stringify(shown)).length;
         const times = [];
         let longest = 0;
         for (let i = 0; i < saves; i += 1) {
           own.tabs[0].sql = own.tabs[0].sql.slice(0, -1) + (i % 2 ? "a" : "b");
           let last = performance.now();
           const probe = setInterval(() => {
             const now = performance.now();
             longest = Math.max(longest, now - last);
             last = now;
           }, 1);
           const start = performance.now();
           const answer = await call("save_workspace", { workspace: sent });
           times.push(performance.now() - start);
           clearInterval(probe);
           if (!answer.ok) throw new Error(answer.error.message);
         }
         times.sort((a, b) => a - b);
         done({ median: times[Math.floor(times.length / 2)], worst: times[times.length - 1], longest, bytes, received });
       })().catch((error) => done({ error: String(error) }));`,
      SAVES,
    );
    if (figures.error) throw new Error(figures.error);
    const stored = statSync(join(home, ".local", "share", "local.sorvel.postgres", "projects.json")).size;
    console.log(`${(stored / 1048576).toFixed(1)} MiB workspace (${SAVES} saves):`);
    console.log(`  sent ${(figures.bytes / 1024).toFixed(0)} KiB, answered ${(figures.received / 1024).toFixed(0)} KiB`);
    console.log(`  save_workspace from the page: median ${figures.median.toFixed(0)} ms, worst ${figures.worst.toFixed(0)} ms`);
    console.log(`  longest the page's main thread was held: ${figures.longest.toFixed(0)} ms`);
  } finally {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  }
}
printMachine("after");
