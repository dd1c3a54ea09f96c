// The query plan view, server activity and the schema tools in the real application against the PostgreSQL
// fixture: a real EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) shown as a tree with its estimate warnings and compared
// with itself as baseline.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { connectFixture, fixtureClient, typeSql, waitFor, WAIT } from "./console.mjs";
import { By, until } from "selenium-webdriver";
import { newHome, serviceEnvironment, startSorvel } from "./harness.mjs";

const secretService = serviceEnvironment("secret-service");

/** A screenshot of the page as it is now: two frames are drawn first, so the picture is not an older frame. */
async function shot(app, name) {
  await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));");
  await app.screenshot(name);
}

const texts = (driver, selector) =>
  driver.executeScript("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())", selector);

describe("query plan view", () => {
  let app;
  let driver;
  const client = fixtureClient();

  before(async () => {
    await client.connect();
    await client.query("DROP FUNCTION IF EXISTS e2e_plan_rows()");
    // A function the planner believes returns one row: the filtered scan keeps 490 rows where one was estimated.
    await client.query(
      "CREATE FUNCTION e2e_plan_rows() RETURNS SETOF int LANGUAGE plpgsql ROWS 1 AS $$ BEGIN RETURN QUERY SELECT generate_series(1, 500); END $$",
    );
    app = await startSorvel({
      home: newHome("sorvel-schema-tools-"),
      env: secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {},
    });
    driver = app.driver;
    await driver.wait(until.elementLocated(By.css('.workbench[data-first-run="checked"]')), WAIT);
    await connectFixture(driver, client);
  });

  afterEach(async (t) => {
    if (t.passed === false || t.error) await app?.screenshot(`schema-tools-failed-${t.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 60)}`);
  });

  after(async () => {
    await app?.stop();
    await client.query("DROP FUNCTION IF EXISTS e2e_plan_rows()").catch(() => undefined);
    await client.end();
  });

  it("shows a measured plan as a tree with its estimate warnings, and an equal baseline as no change", async () => {
    await typeSql(driver, "SELECT count(*) FROM e2e_plan_rows() AS r WHERE r > 10");
    await driver.findElement(By.xpath("//*[@role='menubar']//*[@role='menuitem'][normalize-space()='Run']")).click();
    await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitem'][contains(., 'Analyze Query')]")), WAIT).click();
    const dialog = await driver.wait(until.elementLocated(By.css('[role="alertdialog"][aria-label="Analyze query"]')), WAIT);
    await dialog.findElement(By.xpath(".//button[normalize-space()='Execute and analyze']")).click();
    await driver.wait(until.elementLocated(By.css('.query-plan [role="tree"][aria-label="Execution plan operations"]')), WAIT);

    assert.equal((await texts(driver, ".query-plan-header .note"))[0], "Measured with ANALYZE");
    const operations = await texts(driver, ".query-plan [role=treeitem] .plan-node-type");
    assert.deepEqual(operations, ["Aggregate", "Function Scan"]);
    assert.equal((await texts(driver, ".query-plan [role=treeitem] .plan-node-relation"))[0], undefined);
    assert.ok((await driver.findElements(By.css('.query-plan [aria-label="Has observations"]'))).length >= 1);
    await driver.findElement(By.css('.query-plan [role=treeitem][data-node-id="0.0"]')).click();
    const warnings = await texts(driver, ".query-plan-details .plan-warning");
    assert.ok(warnings.some((w) => /Row estimate differs by 490× \(underestimated\)\./.test(w)), JSON.stringify(warnings));
    const details = await texts(driver, ".query-plan-details dt");
    assert.ok(details.includes("Shared Hit Blocks") || details.includes("Actual Loops"), JSON.stringify(details));
    await shot(app, "schema-tools-01-plan-tree");

    await driver.findElement(By.xpath("//button[normalize-space()='Use as baseline']")).click();
    await driver.wait(until.elementLocated(By.css(".query-plan-comparison")), WAIT);
    const changes = await driver.executeScript(
      "return [...document.querySelectorAll('.query-plan-comparison tbody tr')].map((r) => [...r.children].map((c) => c.textContent))",
    );
    assert.deepEqual(
      changes.map((row) => row[0]),
      ["Execution time", "Planning time", "Estimated total cost", "Estimated output rows"],
    );
    for (const row of changes) {
      assert.ok(!row[3].startsWith("+"), row.join(" | "));
      assert.match(row[3], /^0( ms)? \(0\.0%\)$/, row.join(" | "));
    }
    await shot(app, "schema-tools-02-plan-baseline");
    await waitFor("the raw JSON tab", async () => {
      await driver.findElement(By.xpath("//*[@role='tab'][normalize-space()='Raw JSON']")).click();
      return (await driver.findElements(By.css(".query-plan-raw > pre"))).length > 0;
    });
    const raw = await driver.executeScript("return document.querySelector('.query-plan-raw > pre').textContent");
    assert.equal(JSON.parse(raw)[0].Plan["Node Type"], "Aggregate");
  });
});
