// The SQL editor in WebKitGTK: keystroke-to-paint latency in a 1 MB document of 10,000 statements, with the run
// button's target and the editor diagnostics recomputed as they are after every edit, next to the same window's
// plain text field and a one-statement document (the floor this display and machine set).
// Keys are sent by WebKitWebDriver. For each key the page records: the time from the key event to the editor's
// update (the work the key costs before anything is drawn), and to the end of the first frame drawn after it
// (the frame's callback, then a task after it, so the paint is included). The run-target hint and the
// diagnostics run when typing pauses; their own durations are the application's performance measures.
import { By, Key, press, until } from "../renderer/e2e/console.mjs";
import { newHome, startSorvel } from "../renderer/e2e/harness.mjs";

const STATEMENTS = 10_000;
const DOCUMENT_CHARACTERS = 1_000_000;
const KEYS = 120;

function documentText() {
  const lines = [];
  const each = Math.floor(DOCUMENT_CHARACTERS / STATEMENTS);
  for (let i = 0; i < STATEMENTS; i += 1) {
    const head = `SELECT o.id, o.customer_id, o.total FROM orders o WHERE o.customer_id = ${i} AND o.note = '`;
    lines.push(`${head}${"n".repeat(Math.max(1, each - head.length - 3))}';\n`);
  }
  return lines.join("");
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const figures = (values) =>
  values.length === 0
    ? "none"
    : `median ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms (n=${values.length})`;

/** Types KEYS keys `gapMs` apart into the focused element; answers the page's timings. */
async function typeKeys(driver, gapMs) {
  await driver.executeScript(`
    window.__timings = [];
    window.__onKey = (event) => {
      const sent = event.timeStamp;
      const entry = { update: null, paint: null };
      window.__timings.push(entry);
      const content = document.activeElement;
      const observer = new MutationObserver(() => {
        if (entry.update === null) entry.update = performance.now() - sent;
      });
      if (content) observer.observe(content, { childList: true, subtree: true, characterData: true });
      requestAnimationFrame(() => setTimeout(() => {
        entry.paint = performance.now() - sent;
        if (entry.update === null) entry.update = entry.paint;
        observer.disconnect();
      }, 0));
    };
    document.addEventListener("keydown", window.__onKey, true);
    performance.clearMeasures();
  `);
  for (let i = 0; i < KEYS; i += 1) {
    await driver.actions().sendKeys(i % 10 === 9 ? Key.BACK_SPACE : "x").perform();
    await new Promise((done) => setTimeout(done, gapMs));
  }
  await new Promise((done) => setTimeout(done, 1000));
  return driver.executeScript(`
    document.removeEventListener("keydown", window.__onKey, true);
    const measures = (name) => performance.getEntriesByName(name).map((entry) => entry.duration);
    const done = window.__timings.filter((t) => t.paint !== null);
    return {
      update: done.map((t) => t.update), paint: done.map((t) => t.paint),
      hint: measures("sorvel-run-hint"), diagnostics: measures("sorvel-diagnostics"),
    };
  `);
}

async function setDocument(app, driver, text, line) {
  const copied = await app.call("copy_text", { text });
  if (copied?.thrown) throw new Error(copied.thrown);
  await driver.executeScript('document.querySelector(".cm-content").focus()');
  await press(driver, [Key.CONTROL], "a");
  await press(driver, [Key.CONTROL], "v");
  const lines = text.split("\n").length - 1;
  await driver.wait(() => driver.executeScript(`return document.querySelector(".cm-gutters")?.textContent.includes("${lines}")`), 60000);
  await press(driver, [Key.CONTROL], "l");
  // The field opens focused with its text selected; typing replaces it.
  const field = await driver.wait(until.elementLocated(By.css(".goto-line input")), 10000);
  await driver.wait(() => driver.executeScript("return document.activeElement === arguments[0]", field), 10000);
  await driver.actions().sendKeys(`${line}:40`).perform();
  await driver.wait(async () => (await field.getAttribute("value")) === `${line}:40`, 10000);
  await driver.actions().sendKeys(Key.ENTER).perform();
  await new Promise((done) => setTimeout(done, 1500));
}

function report(label, timings) {
  console.log(`${label}: key to paint ${figures(timings.paint)}; key to editor update ${figures(timings.update)}`);
}

const app = await startSorvel({ home: newHome("sorvel-bench-") });
try {
  const { driver } = app;
  await driver.wait(until.elementLocated(By.css('.workbench[data-first-run="checked"]')), 30000);
  await (await driver.wait(until.elementLocated(By.css('button[aria-label="Close getting started"]')), 30000)).click();
  await new Promise((done) => setTimeout(done, 1000));

  await driver.executeScript('const field = document.createElement("input"); field.id = "bench-field"; document.body.append(field); field.focus();');
  report("plain text field (floor)", await typeKeys(driver, 150));
  await driver.executeScript('document.getElementById("bench-field").remove()');

  await setDocument(app, driver, "SELECT o.id FROM orders o WHERE o.customer_id = 1;\n", 1);
  report("one-statement document", await typeKeys(driver, 150));

  const text = documentText();
  await setDocument(app, driver, text, STATEMENTS / 2);
  console.log(`document: ${text.length.toLocaleString()} characters, ${STATEMENTS.toLocaleString()} statements; typing in the 5,000th`);
  report("1 MB document, a key every 60 ms", await typeKeys(driver, 60));
  const paused = await typeKeys(driver, 450);
  report("1 MB document, a key every 450 ms", paused);
  console.log(`run-target hint recompute: ${figures(paused.hint)}`);
  console.log(`diagnostics recompute: ${figures(paused.diagnostics)}`);
} finally {
  await app.stop();
}
