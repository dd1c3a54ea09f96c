// The local query assistant in the real window, run by the test build whose catalogue offers one small model made at
// build time (an answering model: it always writes the same query over qa_orders) and downloaded from a loopback
// HTTPS server; the program trusts the server's certificate through SSL_CERT_FILE, the standard trust-store variable.
// In the dialog: download the model, choose tables, generate (checked against PostgreSQL), modify the console's SQL
// and review the change change by change, and open the result in a new console; then explain the console's SQL with
// automatic table discovery and remove the model.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createReadStream, existsSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:https";
import { basename, join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { catalogDetailsLoaded, connectFixture, editorText, enabledButton, fixtureClient, typeSql } from "./console.mjs";
import {
  buildDir,
  countElements,
  located,
  newHome,
  screenshot,
  screenshotIfFailed,
  serviceEnvironment,
  startSorvel,
  waitFor,
} from "./harness.mjs";

const WAIT = 30000;
// Loading the model, its pre-use hash and two prompts on a busy machine.
const GENERATION_WAIT = 180000;
const postgres = serviceEnvironment("postgres");
const secretService = serviceEnvironment("secret-service");
const prefix = join(buildDir, "test-catalogue");
const binary = join(prefix, "bin", "sorvel");
const model = join(prefix, "models", "sorvel-test-model.gguf");
const answer = process.env.SORVEL_TEST_CATALOGUE_ANSWER ?? "SELECT id, total FROM qa_orders ORDER BY total DESC LIMIT 5";
const DIALOG = '[role="dialog"][aria-label="Build Query with Local AI"]';

const modelsFolder = (home) => join(home, ".local", "share", "local.sorvel.postgres", "local-models");
const modelUrl = new URL(process.env.SORVEL_TEST_CATALOGUE_URL ?? "https://127.0.0.1:0/");

/** A loopback HTTPS server with a certificate of its own that serves the model file at the catalogue's address. */
async function startModelServer(folder) {
  const key = join(folder, "server-key.pem");
  const cert = join(folder, "server-cert.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert,
  ], { stdio: "ignore" });
  const requests = [];
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    requests.push(request.url);
    if (request.url !== modelUrl.pathname) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": statSync(model).size });
    createReadStream(model).pipe(response);
  });
  await new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(Number(modelUrl.port), "127.0.0.1", done);
  });
  return { server, cert, requests };
}


/** Clicks the dialog's button with this text once it is there and enabled. */
async function clickButton(driver, text, timeout = WAIT) {
  await waitFor(`the button ${text}`, () =>
    driver.executeScript(
      `const button = [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent.trim() === arguments[1]);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      DIALOG,
      text,
    ),
    timeout,
  );
}

const dialogText = (driver) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ""`, DIALOG);

describe("local query assistant", () => {
  let app;
  let driver;
  let models;
  const client = fixtureClient();

  before(async () => {
    await client.connect();
    await client.query("DROP TABLE IF EXISTS qa_orders, qa_customers");
    await client.query("CREATE TABLE qa_customers (id int PRIMARY KEY, name text NOT NULL)");
    await client.query("CREATE TABLE qa_orders (id int PRIMARY KEY, customer_id int REFERENCES qa_customers, total numeric NOT NULL)");
    assert.ok(process.env.SORVEL_TEST_CATALOGUE_URL, "run through ctest: the test build's model address is unknown");
    const home = newHome("sorvel-assistant-");
    models = await startModelServer(home);
    app = await startSorvel({
      home,
      binary,
      env: {
        SSL_CERT_FILE: models.cert,
        ...(secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {}),
      },
    });
    driver = app.driver;
    await driver.wait(located(By.css('.workbench[data-first-run="checked"]')), WAIT);
    await connectFixture(driver, client, postgres);
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "query-assistant", t);
  });

  after(async () => {
    await app?.stop();
    models?.server.close();
    await client.query("DROP TABLE IF EXISTS qa_orders, qa_customers").catch(() => undefined);
    await client.end();
  });

  it("generates from chosen tables, reviews a modification and opens it in a new console", async () => {
    const draft = "SELECT id\nFROM qa_orders";
    await typeSql(driver, draft);
    // The button is disabled while the new connection's catalog loads, and again while the details of qa_orders,
    // which the draft names, load: a click then is lost.
    await catalogDetailsLoaded(driver, 3);
    await (await enabledButton(driver, "Build query with local AI")).click();
    await driver.wait(located(By.css(DIALOG)), WAIT);
    await waitFor("the test model, not downloaded", async () => (await dialogText(driver)).includes("Not downloaded"));
    assert.equal(
      await driver.executeScript(`return document.querySelector(arguments[0] + " select")?.selectedOptions[0]?.textContent`, DIALOG),
      "Test model",
    );
    await clickButton(driver, "Download Model");
    await waitFor("the model downloaded and verified", async () => (await dialogText(driver)).includes("Available offline"), GENERATION_WAIT);
    assert.deepEqual(models.requests, [modelUrl.pathname]);
    const folder = modelsFolder(app.home);
    const digest = createHash("sha256").update(readFileSync(model)).digest("hex");
    assert.equal(readFileSync(join(folder, basename(model).replace(/\.gguf$/, ".verified")), "utf8").trim(), digest);
    await screenshot(app, "query-assistant-00-downloaded");

    // Choose the tables by hand: only qa_orders.
    await driver.executeScript(
      `[...document.querySelectorAll(arguments[0] + " .check-row")].find((row) => row.textContent.includes("Find relevant tables automatically")).querySelector("input").click()`,
      DIALOG,
    );
    // The fixture holds other suites' tables too, all chosen at first when they fit: none to start from.
    const search = await driver.wait(located(By.css(`${DIALOG} input[aria-label="Search tables"]`)), WAIT);
    await waitFor("no table chosen", () =>
      driver.executeScript(
        `const boxes = [...document.querySelectorAll(arguments[0] + " .assistant-table-list li input")].filter((box) => box.checked);
         boxes.forEach((box) => box.click());
         return boxes.length === 0;`,
        DIALOG,
      ),
    );
    await search.sendKeys("qa_");
    await waitFor("only the qa_ tables listed", () =>
      driver.executeScript(
        `const rows = [...document.querySelectorAll(arguments[0] + " .assistant-table-list li")];
         return rows.length === 2 && rows.every((row) => row.textContent.includes("qa_"));`,
        DIALOG,
      ),
    );
    await waitFor("qa_orders alone chosen", () =>
      driver.executeScript(
        `for (const row of document.querySelectorAll(arguments[0] + " .assistant-table-list li")) {
           const box = row.querySelector("input");
           const wanted = row.textContent.includes("public.qa_orders");
           if (box.checked !== wanted) { box.click(); return false; }
         }
         return true;`,
        DIALOG,
      ),
    );
    await driver.findElement(By.css(`${DIALOG} textarea`)).sendKeys("The five largest orders");
    await screenshot(app, "query-assistant-01-tables");

    await clickButton(driver, "Generate SQL");
    const preview = await waitFor(
      "the generated SQL",
      () => driver.executeScript(`return [...document.querySelectorAll(arguments[0] + " textarea[readonly]")][0]?.value || null`, DIALOG),
      GENERATION_WAIT,
    );
    assert.equal(preview.trim(), answer);
    const generated = await dialogText(driver);
    assert.match(generated, /Syntax and references checked by PostgreSQL\. Query logic is not verified\. Query was not executed\./);
    assert.match(generated, /Schema used · 1 table · 3 columns/);
    await screenshot(app, "query-assistant-02-generated");

    // Modify the console's SQL: the same model's answer becomes a change to review.
    await clickButton(driver, "Modify");
    await clickButton(driver, "Suggest Changes", GENERATION_WAIT);
    await waitFor("the review", async () => (await dialogText(driver)).includes("Review changes"), GENERATION_WAIT);
    const boxes = await driver.findElements(By.css(`${DIALOG} input[aria-label^="Accept change"]`));
    assert.ok(boxes.length > 0);
    assert.match(await dialogText(driver), new RegExp(`${boxes.length} of ${boxes.length} selected`));
    await boxes[0].click();
    await waitFor("the partial selection", async () => (await dialogText(driver)).includes("This combination of selected changes has not been checked against PostgreSQL."));
    await screenshot(app, "query-assistant-03-review");
    await clickButton(driver, "Select all");
    await waitFor("every change selected", async () => (await dialogText(driver)).includes(`${boxes.length} of ${boxes.length} selected`));
    const reviewed = await driver.executeScript(`return document.querySelector(arguments[0] + " textarea[readonly]")?.value`, DIALOG);
    assert.equal(reviewed.trim(), answer);

    const tabsBefore = await driver.executeScript(`return document.querySelectorAll(".query-tab [role=tab]").length`);
    await clickButton(driver, "Open in New Console");
    await waitFor("the dialog to close", async () => (await countElements(driver, By.css(DIALOG))) === 0);
    await waitFor("a new console", () =>
      driver.executeScript(`return document.querySelectorAll(".query-tab [role=tab]").length === arguments[0] + 1`, tabsBefore),
    );
    await waitFor("the reviewed SQL in the new console", async () => (await editorText(driver)).trim() === reviewed.trim());
    await screenshot(app, "query-assistant-04-console");

    // The original console keeps its draft.
    await driver.executeScript(`document.querySelectorAll(".query-tab [role=tab]")[0].click()`);
    await waitFor("the original draft", async () => (await editorText(driver)) === draft);
  });

  it("explains the console's SQL without running it, then removes the model", async () => {
    await (await enabledButton(driver, "Build query with local AI")).click();
    await driver.wait(located(By.css(DIALOG)), WAIT);
    await waitFor("the test model, ready", async () => (await dialogText(driver)).includes("Available offline"));
    await clickButton(driver, "Explain");
    await clickButton(driver, "Explain SQL", GENERATION_WAIT);
    await waitFor(
      "the explanation",
      async () => (await dialogText(driver)).includes("Explanation from the local model. SQL was not executed or checked against PostgreSQL."),
      GENERATION_WAIT,
    );
    const explanation = await driver.executeScript(`return document.querySelector(arguments[0] + " .assistant-explanation-text")?.textContent`, DIALOG);
    assert.equal(explanation, answer);
    assert.equal(await countElements(driver, By.xpath(`//*[@role="dialog"]//button[normalize-space()="Open in New Console"]`)), 0);
    await screenshot(app, "query-assistant-05-explained");

    await clickButton(driver, "Remove Model");
    await waitFor("the model removed", async () => (await dialogText(driver)).includes("Not downloaded"));
    assert.equal(existsSync(join(modelsFolder(app.home), basename(model))), false);
    assert.match(await dialogText(driver), /Download Model/);
    await screenshot(app, "query-assistant-06-removed");
    await clickButton(driver, "Close");
    await waitFor("the dialog to close", async () => (await countElements(driver, By.css(DIALOG))) === 0);
  });
});
