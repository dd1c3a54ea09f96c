// The SQL editor in WebKitGTK: keystroke-to-paint latency in a 1 MB document of 10,000 statements, with the run
// button's target and the editor diagnostics recomputed as they are after every edit, next to floors measured in
// the same window: a plain text field, plain editable lines showing the same screenful of SQL (what this display and
// machine cost to draw a key in a full screen of text), an empty editor, a one-statement document and a document
// of 100 statements (one screenful, below the size where the editor indexes statements), also below a longer line so
// that the keys do not widen the text.
// Keys are sent by WebKitWebDriver. For each key the page records: the time from the key event to the editor's
// update (the work the key costs before anything is drawn), to the end of the first frame drawn after it
// (the frame's callback, then a task after it, so the paint is included), and to the status bar showing the
// caret's new place (the window's own state follows the editor after the key's frame). The run-target hint and the
// diagnostics run when typing pauses; their own durations are the application's performance measures.
// KEYSTROKE_SMALL=1 measures only the text field, the empty editor and the one-statement document (and which views
// render), KEYSTROKE_LARGE=1 only the 1 MB document a key every 60 ms: each for comparing two builds in alternating
// rounds.
// "Key to screen" sends the keys as X input instead and times each to the screen's damage (bench/support/screen.mjs).
import { By, Key, press, until } from "../renderer/e2e/console.mjs";
import { newHome, startSorvel } from "../renderer/e2e/harness.mjs";
import { screenEvents, screenFigures, screenToolBuilt } from "./support/screen.mjs";
import { percentile } from "./support/stats.mjs";
import { printMachine } from "./support/machine.mjs";

printMachine("before");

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
      const entry = { update: null, paint: null, status: null };
      window.__timings.push(entry);
      const content = document.activeElement;
      const observer = new MutationObserver(() => {
        if (entry.update === null) entry.update = performance.now() - sent;
      });
      if (content) observer.observe(content, { childList: true, subtree: true, characterData: true });
      const caret = document.querySelector(".caret-position");
      if (caret && content?.closest(".cm-editor")) {
        const status = new MutationObserver(() => {
          entry.status = performance.now() - sent;
          status.disconnect();
        });
        status.observe(caret, { childList: true, subtree: true, characterData: true });
        setTimeout(() => status.disconnect(), 2000);
      }
      requestAnimationFrame(() => setTimeout(() => {
        entry.paint = performance.now() - sent;
        // Read after the frame, when layout is clean: how often a key changes the text's width.
        entry.width = document.querySelector(".cm-content")?.offsetWidth ?? null;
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
      widened: done.filter((t, i) => i > 0 && t.width !== done[i - 1].width).length, status: done.filter((t) => t.status !== null).map((t) => t.status),
      hint: measures("sorvel-run-hint"), diagnostics: measures("sorvel-diagnostics"),
    };
  `);
}

/**
 * Which of the window's named views (the panes' memoised views) render for a typed key: before each key and 150 ms
 * after it the page reads React's committed tree, and a view whose props are no longer the same object rendered.
 * A memo of a lazy component keeps its own props even when it skips, so its inner component is read instead.
 */
async function renderedViews(driver, keys) {
  await driver.executeScript(`
    const views = () => {
      const root = document.getElementById("root");
      const container = root[Object.keys(root).find((key) => key.startsWith("__reactContainer$"))];
      const found = new Map();
      const walk = (first, path) => {
        for (let fiber = first, index = 0; fiber; fiber = fiber.sibling, index += 1) {
          const at = path + "." + index;
          // Memoised views only (a memo, or a memo of a plain function): icons and other named parts are left out.
          const name = fiber.tag === 14 || fiber.tag === 15 ? fiber.elementType?.displayName : undefined;
          if (name) found.set(at, { name, props: fiber.tag === 14 ? fiber.child?.memoizedProps : fiber.memoizedProps });
          walk(fiber.child, at);
        }
      };
      walk(container.stateNode.current.child, "");
      return found;
    };
    window.__rendered = [];
    window.__onProfiledKey = () => {
      const before = views();
      // The window follows the editor after the key's own frame (the status bar's caret): read well after it.
      setTimeout(() => {
        const after = views();
        const rendered = [];
        for (const [at, view] of after) if (before.get(at)?.props !== view.props) rendered.push(view.name);
        window.__rendered.push({ rendered, named: [...new Set([...after.values()].map((view) => view.name))] });
      }, 150);
    };
    document.addEventListener("keydown", window.__onProfiledKey, true);
  `);
  for (let i = 0; i < keys; i += 1) {
    await driver.actions().sendKeys("x").perform();
    await new Promise((done) => setTimeout(done, 200));
  }
  await new Promise((done) => setTimeout(done, 500));
  return driver.executeScript(`
    document.removeEventListener("keydown", window.__onProfiledKey, true);
    return window.__rendered;
  `);
}

function reportViews(label, profile) {
  const counts = new Map();
  for (const key of profile) for (const name of key.rendered) counts.set(name, (counts.get(name) ?? 0) + 1);
  const named = [...new Set(profile.flatMap((key) => key.named))].sort();
  const rendered = [...counts].map(([name, count]) => `${name} ${count}/${profile.length}`).join(", ") || "none";
  const skipped = named.filter((name) => !counts.has(name)).join(", ");
  console.log(`${label}: named views rendered per key: ${rendered}; never rendered: ${skipped}`);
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
  const status = timings.status.length ? `; key to status bar ${figures(timings.status)}` : "";
  const widened = `; the editor text's width changed on ${timings.widened} of ${timings.paint.length - 1} keys`;
  console.log(`${label}: key to paint ${figures(timings.paint)}; key to editor update ${figures(timings.update)}${status}${widened}`);
}

/** Plain editable lines laid over the editor, holding the same screenful of SQL with the caret where the editor's is. */
async function plainLines(driver, text, line) {
  await driver.executeScript(`
    const [text, line] = arguments;
    const rect = document.querySelector(".sql-editor").getBoundingClientRect();
    const area = document.createElement("div");
    area.id = "bench-area";
    area.contentEditable = "true";
    area.spellcheck = false;
    Object.assign(area.style, {
      position: "fixed", left: rect.left + "px", top: rect.top + "px", width: rect.width + "px", height: rect.height + "px",
      overflow: "auto", zIndex: 50, background: "var(--editor)", color: "var(--text)", whiteSpace: "pre",
      font: "13px var(--font-mono)", lineHeight: "1.65",
    });
    for (const content of text.split("\\n")) {
      const row = document.createElement("div");
      row.textContent = content;
      area.append(row);
    }
    document.body.append(area);
    const row = area.children[line - 1];
    row.scrollIntoView({ block: "center" });
    area.focus();
    getSelection().collapse(row.firstChild, 40);
  `, text, line);
}

/** The same keys sent as X input (XTest), each timed to the screen's first damage after it: the true key to screen. */
function reportScreen(label, gapMs) {
  if (!screenToolBuilt()) return;
  console.log(`${label}: key to screen ${screenFigures(screenEvents("keys", 60, gapMs))}`);
}

const app = await startSorvel({ home: newHome("sorvel-bench-") });
try {
  const { driver } = app;
  await driver.wait(until.elementLocated(By.css('.workbench[data-first-run="checked"]')), 30000);
  await (await driver.wait(until.elementLocated(By.css('button[aria-label="Close getting started"]')), 30000)).click();
  await new Promise((done) => setTimeout(done, 1000));

  // KEYSTROKE_LARGE=1 measures only the 1 MB document, a key every 60 ms (the same, for alternating rounds).
  const large = process.env.KEYSTROKE_LARGE === "1";
  if (!large) {
    await driver.executeScript('const field = document.createElement("input"); field.id = "bench-field"; document.body.append(field); field.focus();');
    report("plain text field (floor)", await typeKeys(driver, 150));
    reportScreen("plain text field (floor)", 150);
    await driver.executeScript('document.getElementById("bench-field").remove()');

    await driver.executeScript('document.querySelector(".cm-content").focus()');
    await press(driver, [Key.CONTROL], "a");
    await driver.actions().sendKeys(Key.BACK_SPACE).perform();
    report("empty editor", await typeKeys(driver, 150));

    await setDocument(app, driver, "SELECT o.id FROM orders o WHERE o.customer_id = 1;\n", 1);
    report("one-statement document", await typeKeys(driver, 150));
    reportViews("one-statement document, AI chat shown", await renderedViews(driver, 20));
    // The same with the right pane hidden (the chat shows the SQL it would send, so it follows the text), then back.
    const toggleChat = async () => {
      await driver.executeScript('window.__SORVEL_IPC__.emit("menu-action", "view.ai")');
      await new Promise((done) => setTimeout(done, 500));
      await driver.executeScript('document.querySelector(".cm-content").focus()');
    };
    await toggleChat();
    reportViews("one-statement document, right pane hidden", await renderedViews(driver, 20));
    await toggleChat();
  }

  // KEYSTROKE_SMALL=1 stops after the short documents; KEYSTROKE_LARGE=1 types in the 1 MB document only.
  if (large) {
    const text = documentText();
    await setDocument(app, driver, text, STATEMENTS / 2);
    report("1 MB document, a key every 60 ms", await typeKeys(driver, 60));
  } else if (process.env.KEYSTROKE_SMALL !== "1") {
    const screenful = documentText().split("\n").slice(0, 100).join("\n") + "\n";
    await plainLines(driver, screenful, 50);
    report("plain editable lines, same screenful of SQL (floor)", await typeKeys(driver, 60));
    reportScreen("plain editable lines, same screenful of SQL (floor)", 100);
    await driver.executeScript('document.getElementById("bench-area").remove()');

    await setDocument(app, driver, screenful, 50);
    report("100-statement document (one screenful), a key every 60 ms", await typeKeys(driver, 60));
    reportScreen("100-statement document (one screenful), a key every 100 ms", 100);

    // Every line of the screenful has the same width, so each typed key widens the text and the editor lays out and
    // paints every rendered line again; with a longer comment line above, the same keys leave the width alone.
    await setDocument(app, driver, `-- ${"w".repeat(400)}\n${screenful}`, 51);
    report("the same below a longer line (keys do not widen the text), a key every 60 ms", await typeKeys(driver, 60));

    const text = documentText();
    await setDocument(app, driver, text, STATEMENTS / 2);
    console.log(`document: ${text.length.toLocaleString()} characters, ${STATEMENTS.toLocaleString()} statements; typing in the 5,000th`);
    report("1 MB document, a key every 60 ms", await typeKeys(driver, 60));
    reportScreen("1 MB document, a key every 100 ms", 100);
    const paused = await typeKeys(driver, 450);
    report("1 MB document, a key every 450 ms", paused);
    console.log(`run-target hint recompute: ${figures(paused.hint)}`);
    console.log(`diagnostics recompute: ${figures(paused.diagnostics)}`);
  }
} finally {
  await app.stop();
}
printMachine("after");
