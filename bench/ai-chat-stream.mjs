// The AI chat pane in WebKitGTK while an answer streams: a loopback OpenAI-compatible server (the cloud provider)
// sends a 20,000-character answer in 200 events of 100 characters, 10 ms apart; the native side turns each event
// into an "assistant-chat-delta" that repeats the whole answer so far. The page records every frame interval from
// Send to the completed turn, and how often the streamed text grew; two floors are measured first (the idle window,
// and one character redrawn per frame). Target: no frame over 50 ms, and no growth of the frame time with the text.
import { mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fakeCloudConfig, startFakeOpenAi } from "../renderer/e2e/fakeOpenAi.mjs";
import { dismissGettingStarted, newHome, startSorvel, waitFor } from "../renderer/e2e/harness.mjs";
import { percentile } from "./support/stats.mjs";
import { printMachine } from "./support/machine.mjs";

printMachine("before");

const { By, until } = createRequire(new URL("../renderer/package.json", import.meta.url))("selenium-webdriver");

const EVENTS = 200;
const EVENT_CHARACTERS = 100;
const GAP_MS = 10;
const RUNS = 3;

// Prose lines of exactly 100 characters (with the line feed), so every event adds one line.
const line = (i) => `Line ${String(i).padStart(3, "0")} of the answer explains one more step of the plan in plain words here.`.padEnd(EVENT_CHARACTERS - 1, ".") + "\n";
const chunks = Array.from({ length: EVENTS }, (_, i) => line(i));


const server = await startFakeOpenAi(() => ({ chunks, delayMs: GAP_MS }));
const home = newHome("sorvel-bench-");
const data = join(home, ".local", "share", "local.sorvel.postgres");
mkdirSync(data, { recursive: true });
writeFileSync(join(data, "ai-cloud.json"), JSON.stringify(fakeCloudConfig(server.baseUrl)));
const app = await startSorvel({ home });
const { driver } = app;
try {
  await dismissGettingStarted(driver);
  // The pane may already be open from the window's first layout.
  const toggle = await driver.findElement(By.css(".ai-chat-toggle"));
  if ((await toggle.getAttribute("aria-pressed")) !== "true") await toggle.click();
  await driver.wait(until.elementLocated(By.css(".assistant-provider-trigger")), 30000).click();
  await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitemradio'][contains(., 'fake-sql-model')]")), 30000).click();
  await waitFor("the cloud provider", async () => (await driver.findElements(By.css(".assistant-dot-ready"))).length > 0);

  // Frame intervals of the idle window first: under Xvfb the page draws in software, so this is the floor the
  // machine's load sets for every figure below.
  const idle = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const frames = [];
    let last = performance.now();
    const started = last;
    const tick = (at) => { frames.push(at - last); last = at; if (at - started < 2000) requestAnimationFrame(tick); else done(frames.slice(1)); };
    requestAnimationFrame(tick);
  `);

  // And the floor of a page that changes something every frame: one character of the transcript's heading text
  // rewritten per frame for 2 s, which makes the window draw each frame as streaming does.
  const ticking = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const probe = document.createElement("div");
    probe.style.cssText = "position:absolute;left:0;top:0;font-size:10px";
    document.querySelector(".assistant-transcript").append(probe);
    const frames = [];
    let last = performance.now();
    const started = last;
    const tick = (at) => {
      frames.push(at - last);
      last = at;
      probe.textContent = String(frames.length % 10);
      if (at - started < 2000) requestAnimationFrame(tick);
      else { probe.remove(); done(frames.slice(1)); }
    };
    requestAnimationFrame(tick);
  `);

  const rows = [];
  for (let run = 0; run < RUNS; run += 1) {
    await driver.findElement(By.css(".assistant-input")).sendKeys(`Explain the plan, run ${run}.`);
    await driver.executeScript(`
      const frames = [];
      let drawn = 0;
      let longest = 0;
      let completedAt = null;
      let last = performance.now();
      let on = true;
      const tick = (at) => { frames.push([at, at - last]); last = at; if (on) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      const started = performance.now();
      const answers = document.querySelectorAll(".assistant-answer-text").length;
      const watch = new MutationObserver(() => {
        const streamed = document.querySelectorAll(".assistant-streamed");
        const length = streamed[streamed.length - 1]?.textContent.length ?? 0;
        if (length > longest) { longest = length; drawn += 1; }
        if (completedAt === null && document.querySelectorAll(".assistant-answer-text").length > answers) completedAt = performance.now();
      });
      watch.observe(document.querySelector(".assistant-transcript"), { subtree: true, childList: true, characterData: true });
      window.__streamBench = { stop() {
        on = false;
        watch.disconnect();
        const intervals = frames.slice(1);
        return {
          total: performance.now() - started, drawn, longest,
          streaming: intervals.filter(([at]) => completedAt === null || at <= completedAt).map(([, interval]) => interval),
          completion: intervals.find(([at]) => completedAt !== null && at > completedAt)?.[1] ?? null,
        };
      } };
    `);
    const turns = (await driver.findElements(By.css('.assistant-turn[data-state="complete"]'))).length;
    await driver.findElement(By.xpath("//button[normalize-space()='Send']")).click();
    await waitFor("the completed turn", async () => (await driver.findElements(By.css('.assistant-turn[data-state="complete"]'))).length > turns, 120000);
    // One more frame, so the one that paints the finished answer is counted.
    await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    const result = await driver.executeScript(`
      const result = window.__streamBench.stop();
      const answers = document.querySelectorAll(".assistant-answer-text");
      return { ...result, answer: answers[answers.length - 1].textContent.length };
    `);
    rows.push(result);
    // A new chat for the next run, so each run starts from an empty transcript.
    await driver.findElement(By.css('button[aria-label="New AI chat"]')).click();
  }
  const summary = (frames) =>
    `median ${percentile(frames, 50).toFixed(1)} ms, p95 ${percentile(frames, 95).toFixed(1)} ms, ` +
    `max ${Math.max(...frames).toFixed(1)} ms, over 50 ms: ${frames.filter((f) => f > 50).length} of ${frames.length}`;
  console.log(`answer: ${EVENTS} events × ${EVENT_CHARACTERS} characters, ${GAP_MS} ms apart; load average ${loadavg()[0].toFixed(1)}`);
  console.log(`idle window, 2 s: ${summary(idle)}`);
  console.log(`one character redrawn per frame, 2 s: ${summary(ticking)}`);
  for (const [index, { streaming, completion, total, drawn, longest, answer }] of rows.entries()) {
    console.log(
      `run ${index + 1}: ${total.toFixed(0)} ms from Send; while streaming ${summary(streaming)}; ` +
        `first half median ${percentile(streaming.slice(0, streaming.length >> 1), 50).toFixed(1)} ms, second half ${percentile(streaming.slice(streaming.length >> 1), 50).toFixed(1)} ms; ` +
        `frame that drew the finished answer ${completion === null ? "not seen" : `${completion.toFixed(1)} ms`}; ` +
        `streamed text drawn ${drawn} times up to ${longest} characters; final answer ${answer} characters`,
    );
  }
} finally {
  await app.stop();
  await server.close();
}
printMachine("after");
