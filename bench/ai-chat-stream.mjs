// The AI chat pane in WebKitGTK while an answer streams: a loopback OpenAI-compatible server (the cloud provider)
// sends a 20,000-character answer in 200 events of 100 characters, 10 ms apart; the native side turns each event
// into an "assistant-chat-delta" that repeats the whole answer so far. The page records every frame interval from
// Send to the completed turn, and when the streamed text grew. Target: no frame over 50 ms.
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fakeCloudConfig, startFakeOpenAi } from "../renderer/e2e/fakeOpenAi.mjs";
import { dismissGettingStarted, newHome, startSorvel, waitFor } from "../renderer/e2e/harness.mjs";

const { By, until } = createRequire(new URL("../renderer/package.json", import.meta.url))("selenium-webdriver");

const EVENTS = 200;
const EVENT_CHARACTERS = 100;
const GAP_MS = 10;
const RUNS = 3;

// Prose lines of exactly 100 characters (with the line feed), so every event adds one line.
const line = (i) => `Line ${String(i).padStart(3, "0")} of the answer explains one more step of the plan in plain words here.`.padEnd(EVENT_CHARACTERS - 1, ".") + "\n";
const chunks = Array.from({ length: EVENTS }, (_, i) => line(i));

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const server = await startFakeOpenAi(() => ({ chunks, delayMs: GAP_MS }));
const home = newHome("sorvel-bench-");
const data = join(home, ".local", "share", "local.sorvel.postgres");
mkdirSync(data, { recursive: true });
writeFileSync(join(data, "ai-cloud.json"), JSON.stringify(fakeCloudConfig(server.baseUrl)));
const app = await startSorvel({ home });
const { driver } = app;
try {
  await dismissGettingStarted(driver);
  await driver.findElement(By.css(".ai-chat-toggle")).click();
  await driver.wait(until.elementLocated(By.css(".assistant-provider-trigger")), 30000).click();
  await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitemradio'][contains(., 'fake-sql-model')]")), 30000).click();
  await waitFor("the cloud provider", async () => (await driver.findElements(By.css(".assistant-dot-ready"))).length > 0);

  const rows = [];
  for (let run = 0; run < RUNS; run += 1) {
    await driver.findElement(By.css(".assistant-input")).sendKeys(`Explain the plan, run ${run}.`);
    await driver.executeScript(`
      const frames = [];
      const growth = [];
      let last = performance.now();
      let on = true;
      const tick = (at) => { frames.push(at - last); last = at; if (on) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      const started = performance.now();
      const watch = new MutationObserver(() => {
        const streamed = document.querySelectorAll(".assistant-streamed");
        const text = streamed[streamed.length - 1]?.textContent ?? "";
        if (text.length !== (growth.at(-1)?.[1] ?? 0)) growth.push([performance.now() - started, text.length]);
      });
      watch.observe(document.querySelector(".assistant-transcript"), { subtree: true, childList: true, characterData: true });
      window.__streamBench = { frames, growth, stop() { on = false; watch.disconnect(); return performance.now() - started; } };
    `);
    const turns = (await driver.findElements(By.css('.assistant-turn[data-state="complete"]'))).length;
    await driver.findElement(By.xpath("//button[normalize-space()='Send']")).click();
    await waitFor("the completed turn", async () => (await driver.findElements(By.css('.assistant-turn[data-state="complete"]'))).length > turns, 120000);
    const result = await driver.executeScript(`
      const bench = window.__streamBench;
      const total = bench.stop();
      return { frames: bench.frames.slice(1), growth: bench.growth, total,
               answer: document.querySelectorAll(".assistant-answer-text")[document.querySelectorAll(".assistant-answer-text").length - 1].textContent.length };
    `);
    rows.push(result);
    // A new chat for the next run, so each run starts from an empty transcript.
    await driver.findElement(By.css('button[aria-label="New AI chat"]')).click();
  }
  console.log(`answer: ${EVENTS} events × ${EVENT_CHARACTERS} characters, ${GAP_MS} ms apart`);
  for (const [index, { frames, growth, total, answer }] of rows.entries()) {
    const over = frames.filter((f) => f > 50).length;
    console.log(
      `run ${index + 1}: ${frames.length} frames in ${total.toFixed(0)} ms; frame median ${percentile(frames, 50).toFixed(1)} ms, ` +
        `p95 ${percentile(frames, 95).toFixed(1)} ms, max ${Math.max(...frames).toFixed(1)} ms, over 50 ms: ${over}; ` +
        `text drawn ${growth.length} times up to ${growth.at(-1)?.[1] ?? 0} characters; final answer ${answer} characters`,
    );
  }
} finally {
  await app.stop();
  await server.close();
}
