// The end-to-end runner's check of waits: which reads inside driver.wait it refuses (with their lines) and which
// it lets through; and the end-to-end files as they are pass it.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { bareReadsInWaits, waitLintFindings } from "./waitLint.mjs";

const here = dirname(fileURLToPath(import.meta.url));

const refused = [
  {
    what: "findElements in a wait's callback (the explorer's restart failure)",
    source: `const x = 1;\nawait driver.wait(async () => (await driver.findElements(By.css(".row"))).length > 2, WAIT);`,
    found: [{ line: 2, read: "findElements" }],
  },
  {
    what: "reads of a held element, on the lines they stand",
    source: `await app.driver\n  .wait(async () => {\n    const row = await rowNamed(driver, "a");\n    return (await row.getAttribute("aria-expanded")) === "true" && (await row.getText()) !== "";\n  }, WAIT)\n  .catch(() => {});`,
    found: [
      { line: 4, read: "getAttribute" },
      { line: 4, read: "getText" },
    ],
  },
  {
    what: "selenium's until conditions",
    source: `const item = await driver.wait(until.elementLocated(By.css("button")), WAIT);\nawait driver.wait(until.elementIsEnabled(item), WAIT);`,
    found: [
      { line: 1, read: "until.elementLocated" },
      { line: 2, read: "until.elementIsEnabled" },
    ],
  },
  {
    what: "a read beside a tolerant one in the same wait",
    source: `await driver.wait(async () => (await pageRead(() => a.isDisplayed())) && b.isEnabled(), WAIT);`,
    found: [{ line: 1, read: "isEnabled" }],
  },
];

const accepted = [
  { what: "reads through pageRead", source: `await driver.wait(() => pageRead(async () => (await row.getAttribute("data-key")) === key), WAIT);` },
  { what: "counted matches and the harness's conditions", source: `await driver.wait(async () => (await countElements(driver, By.css("a"))) === 0, WAIT);\nawait driver.wait(locatedWhen(By.css("b"), enabled), WAIT);` },
  { what: "reads outside waits", source: `const row = await driver.findElement(By.css("a"));\nassert.equal(await row.getText(), "x");\nawait waitFor("x", async () => (await row.getText()) === "x");` },
  {
    what: "page script, comments and regular expressions inside a wait",
    source:
      "await driver.wait(async () => {\n" +
      "  // row.getAttribute('x') would throw here\n" +
      "  /* driver.findElements(...) */\n" +
      "  const text = await driver.executeScript(`return [...document.querySelectorAll('a')].map((a) => a.getAttribute(\"x\"))`);\n" +
      '  return /\\.getText\\(/.test(text) || "until.elementLocated".length > 0;\n' +
      "}, WAIT);",
  },
];

describe("the end-to-end runner's check of waits", () => {
  for (const { what, source, found } of refused) {
    it(`refuses ${what}`, () => assert.deepEqual(bareReadsInWaits(source), found));
  }
  for (const { what, source } of accepted) {
    it(`accepts ${what}`, () => assert.deepEqual(bareReadsInWaits(source), []));
  }

  it("names the file and line of each refusal", () => {
    const [finding, ...rest] = waitLintFindings([{ name: "renderer/e2e/sample.e2e.mjs", source: refused[0].source }]);
    assert.equal(rest.length, 0);
    assert.match(finding, /^renderer\/e2e\/sample\.e2e\.mjs:2: findElements inside driver\.wait .* pageRead/);
  });

  it("finds nothing to refuse in the end-to-end files", () => {
    const files = readdirSync(here)
      .filter((name) => name.endsWith(".mjs"))
      .map((name) => ({ name, source: readFileSync(join(here, name), "utf8") }));
    assert.deepEqual(waitLintFindings(files), []);
  });
});
