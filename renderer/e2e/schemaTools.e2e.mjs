// The query plan view, server activity and the schema tools in the real application against the PostgreSQL
// fixture: a real EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) shown as a tree with its estimate warnings and compared
// with itself as baseline; psql sessions sleeping and waiting for a lock in the server activity view, cancelled and
// terminated after confirmation; a table designed in the table designer and a schema migrated from the schema
// comparison, both scripts run in the console they open and checked against a fresh snapshot.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { connectFixture, fixtureClient, press, setFieldValue, typeSql, waitFor, WAIT } from "./console.mjs";
import { By } from "selenium-webdriver";
import { countElements, enabled, located, locatedWhen, newHome, screenshot, screenshotIfFailed, serviceEnvironment, startSorvel } from "./harness.mjs";

const secretService = serviceEnvironment("secret-service");
const postgres = serviceEnvironment("postgres");
const READ_ONLY_SIGNAL = "This data source is read only. Use a writable data source to cancel or terminate a backend.";

/** The fixture as a data source's connection settings, for commands called from the page. */
function fixtureConfig(changes = {}) {
  return {
    name: "Fixture",
    host: postgres.SORVEL_TEST_PG_HOST,
    port: Number(postgres.SORVEL_TEST_PG_PORT),
    database: postgres.SORVEL_TEST_PG_DATABASE,
    user: postgres.SORVEL_TEST_PG_USER,
    password: postgres.SORVEL_TEST_PG_PASSWORD,
    tls: "disable",
    readOnly: false,
    ...changes,
  };
}

/** psql running one statement on the fixture under an application name. */
function startPsql(sql, application) {
  const child = spawn(
    join(postgres.SORVEL_TEST_PG_BIN, "psql"),
    ["-X", "-q", "-h", postgres.SORVEL_TEST_PG_HOST, "-p", postgres.SORVEL_TEST_PG_PORT, "-U", postgres.SORVEL_TEST_PG_USER, "-d", postgres.SORVEL_TEST_PG_DATABASE, "-c", sql],
    { env: { PATH: process.env.PATH, PGPASSWORD: postgres.SORVEL_TEST_PG_PASSWORD, PGAPPNAME: application }, stdio: "ignore" },
  );
  child.ended = new Promise((done) => child.on("exit", (code) => done(code)));
  return child;
}

async function fileMenu(driver, entry) {
  await driver.findElement(By.xpath("//*[@role='menubar']//*[@role='menuitem'][normalize-space()='File']")).click();
  // The tools wait while a catalog loads (the explorer's, after a connect or a migration): their entries are off.
  await driver.wait(locatedWhen(By.xpath(`//*[@role='menuitem'][contains(., '${entry}')]`), enabled), WAIT).click();
}

async function clickButton(driver, text, scope = "") {
  await waitFor(`the ${text} button`, async () => {
    const found = await driver.findElements(By.xpath(`${scope}//button[normalize-space()='${text}' or @aria-label='${text}']`));
    for (const button of found) {
      if (await button.isEnabled()) {
        await button.click();
        return true;
      }
    }
    return false;
  });
}

/** Types the comparison's two schemas, each once, and reads them back. */
async function chooseSchemas(driver, desired, target) {
  const field = (label) => driver.findElement(By.css(`[aria-label="Compare schemas"] input[aria-label="${label}"]`));
  for (const [label, value] of [["Desired schema", desired], ["Target schema", target]]) await setFieldValue(driver, await field(label), value);
  for (const [label, value] of [["Desired schema", desired], ["Target schema", target]]) {
    assert.equal(await (await field(label)).getAttribute("value"), value, `the ${label} field keeps what was typed`);
  }
}

function chooseOption(driver, select, value) {
  return driver.executeScript(
    `const select = arguments[0];
     for (const option of select.options) option.selected = arguments[1].includes(option.value);
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
    select,
    Array.isArray(value) ? value : [value],
  );
}

/** Runs every statement of the active console and waits for it to settle. */
async function runAll(driver) {
  await clickButton(driver, "Run all statements");
  await waitFor("the run to settle", () =>
    driver.executeScript('return !document.querySelector(".running-state") && !document.querySelector(".query-tab .spinner")'),
  );
}


const texts = (driver, selector) =>
  driver.executeScript("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())", selector);

describe("query plan view, server activity and schema tools", () => {
  let app;
  let driver;
  const client = fixtureClient();

  before(async () => {
    await client.connect();
    await client.query("DROP FUNCTION IF EXISTS e2e_plan_rows()");
    await client.query("DROP TABLE IF EXISTS e2e_activity_lock, e2e_design, e2e_owner");
    await client.query("DROP SCHEMA IF EXISTS e2e_desired, e2e_target CASCADE");
    await client.query("CREATE TABLE e2e_activity_lock (id int)");
    await client.query(`CREATE TABLE e2e_owner (id int PRIMARY KEY);
      CREATE TABLE e2e_design (id int PRIMARY KEY, code text CONSTRAINT e2e_design_code_key UNIQUE,
        qty int CONSTRAINT e2e_design_qty_check CHECK (qty > 0), note text DEFAULT 'n', old_name integer)`);
    await client.query(`CREATE SCHEMA e2e_desired; CREATE SCHEMA e2e_target;
      CREATE TABLE e2e_desired.parent (id int PRIMARY KEY);
      CREATE TABLE e2e_desired.child (id int PRIMARY KEY, parent_id int, note text,
        CONSTRAINT child_parent_fk FOREIGN KEY (parent_id) REFERENCES e2e_desired.parent (id));
      CREATE TABLE e2e_desired.keep (id int PRIMARY KEY, extra text);
      CREATE TABLE e2e_target.child (id int PRIMARY KEY, parent_id int);
      CREATE TABLE e2e_target.keep (id int PRIMARY KEY, old text);
      CREATE TABLE e2e_target.gone (id int PRIMARY KEY);
      CREATE TABLE e2e_target.gone_ref (id int PRIMARY KEY, gone_id int REFERENCES e2e_target.gone (id))`);
    // A function the planner believes returns one row: the filtered scan keeps 490 rows where one was estimated.
    await client.query(
      "CREATE FUNCTION e2e_plan_rows() RETURNS SETOF int LANGUAGE plpgsql ROWS 1 AS $$ BEGIN RETURN QUERY SELECT generate_series(1, 500); END $$",
    );
    app = await startSorvel({
      home: newHome("sorvel-schema-tools-"),
      env: secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {},
    });
    driver = app.driver;
    await driver.wait(located(By.css('.workbench[data-first-run="checked"]')), WAIT);
    await connectFixture(driver, client);
  });

  afterEach(async (t) => {
    await screenshotIfFailed(app, "schema-tools", t);
  });

  after(async () => {
    await app?.stop();
    await client.query("DROP FUNCTION IF EXISTS e2e_plan_rows()").catch(() => undefined);
    await client.query("DROP TABLE IF EXISTS e2e_activity_lock, e2e_design, e2e_owner").catch(() => undefined);
    await client.query("DROP SCHEMA IF EXISTS e2e_desired, e2e_target CASCADE").catch(() => undefined);
    await client.end();
  });

  it("shows a measured plan as a tree with its estimate warnings, and an equal baseline as no change", async () => {
    await typeSql(driver, "SELECT count(*) FROM e2e_plan_rows() AS r WHERE r > 10");
    await driver.findElement(By.xpath("//*[@role='menubar']//*[@role='menuitem'][normalize-space()='Run']")).click();
    await driver.wait(located(By.xpath("//*[@role='menuitem'][contains(., 'Analyze Query')]")), WAIT).click();
    const dialog = await driver.wait(located(By.css('[role="alertdialog"][aria-label="Analyze query"]')), WAIT);
    await dialog.findElement(By.xpath(".//button[normalize-space()='Execute and analyze']")).click();
    await driver.wait(located(By.css('.query-plan [role="tree"][aria-label="Execution plan operations"]')), WAIT);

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
    await screenshot(app, "schema-tools-01-plan-tree");

    await driver.findElement(By.xpath("//button[normalize-space()='Use as baseline']")).click();
    await driver.wait(located(By.css(".query-plan-comparison")), WAIT);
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
    await screenshot(app, "schema-tools-02-plan-baseline");
    await waitFor("the raw JSON tab", async () => {
      await driver.findElement(By.xpath("//*[@role='tab'][normalize-space()='Raw JSON']")).click();
      return (await driver.findElements(By.css(".query-plan-raw > pre"))).length > 0;
    });
    const raw = await driver.executeScript("return document.querySelector('.query-plan-raw > pre').textContent");
    assert.equal(JSON.parse(raw)[0].Plan["Node Type"], "Aggregate");
  });

  it("lists psql's sleep first with a lock waiter's blocker, cancels, and terminates after confirmation", async () => {
    const sleeper = startPsql("SELECT pg_sleep(60)", "e2e_sleeper");
    const holder = fixtureClient();
    let waiter = null;
    try {
      await waitFor("psql's sleep", async () => (await client.query("SELECT 1 FROM pg_stat_activity WHERE application_name = 'e2e_sleeper' AND state = 'active'")).rowCount === 1);
      await holder.connect();
      await holder.query("BEGIN");
      await holder.query("LOCK TABLE e2e_activity_lock IN ACCESS EXCLUSIVE MODE");
      const holderPid = (await holder.query("SELECT pg_backend_pid() AS pid")).rows[0].pid;
      waiter = startPsql("SELECT count(*) FROM e2e_activity_lock", "e2e_waiter");
      await waitFor("the waiter", async () => (await client.query("SELECT 1 FROM pg_stat_activity WHERE application_name = 'e2e_waiter' AND wait_event_type = 'Lock'")).rowCount === 1);

      await fileMenu(driver, "Server Activity");
      const rows = () =>
        driver.executeScript(`return [...document.querySelectorAll(".server-activity tbody tr")].map((row) => {
          const cells = [...row.children].map((cell) => cell.textContent);
          return { pid: cells[0], application: cells[3], state: cells[4], blockedBy: cells[8], query: cells[9], blocked: row.classList.contains("blocked") };
        })`);
      let shown = [];
      await waitFor("the waiter in the listing", async () => {
        shown = await rows();
        if (!shown.some((row) => row.application === "e2e_waiter")) await clickButton(driver, "Refresh");
        return shown.some((row) => row.application === "e2e_waiter" && row.blockedBy === String(holderPid));
      });
      assert.equal(shown[0].application, "e2e_sleeper", JSON.stringify(shown));
      assert.equal(shown[0].query, "SELECT pg_sleep(60)");
      assert.ok(!shown.some((row) => row.state === "active" && row.query.includes("pg_blocking_pids")), JSON.stringify(shown));
      const waiting = shown.find((row) => row.application === "e2e_waiter");
      assert.ok(waiting.blocked);
      await screenshot(app, "schema-tools-03-server-activity");

      await clickButton(driver, `Select backend ${shown[0].pid}`);
      await clickButton(driver, "Cancel query");
      await waitFor("the cancel notice", async () =>
        (await driver.executeScript('return document.querySelector(".server-activity [role=status]")?.textContent')) === `Cancellation was sent to backend ${shown[0].pid}.`,
      );
      assert.notEqual(await sleeper.ended, 0);

      await clickButton(driver, `Select backend ${waiting.pid}`);
      await clickButton(driver, "Terminate session…");
      await driver.wait(located(By.xpath(`//button[normalize-space()='Confirm: terminate ${waiting.pid}']`)), WAIT);
      await screenshot(app, "schema-tools-04-terminate-confirmation");
      await clickButton(driver, `Confirm: terminate ${waiting.pid}`);
      await waitFor("the terminate notice", async () =>
        (await driver.executeScript('return document.querySelector(".server-activity [role=status]")?.textContent')) === `Termination was sent to backend ${waiting.pid}.`,
      );
      assert.notEqual(await waiter.ended, 0);

      // A read-only source is refused before any connection: nothing listens on port 1.
      for (const terminate of [false, true]) {
        const refused = await app.call("signal_server_backend", { config: fixtureConfig({ readOnly: true, port: 1 }), signal: { pid: holderPid, terminate } });
        assert.equal(refused.ok, false);
        assert.equal(refused.error.message, READ_ONLY_SIGNAL);
      }
      // A script click: WebDriver's own click scrolls the page to the button and lands elsewhere.
      await driver.executeScript("document.querySelector('button[aria-label=\"Close server activity\"]').click()");
      await driver.wait(async () => (await countElements(driver, By.css(".server-activity"))) === 0, WAIT);
    } finally {
      sleeper.kill();
      waiter?.kill();
      await holder.query("ROLLBACK").catch(() => undefined);
      await holder.end().catch(() => undefined);
    }
  });

  it("designs a table whose script applies and whose fresh snapshot equals the design", async () => {
    await fileMenu(driver, "Table Designer");
    const dialog = "//*[@role='dialog'][@aria-label='Table designer']";
    await driver.wait(located(By.xpath(`${dialog}//select`)), WAIT);
    await waitFor("the snapshot", async () => (await driver.findElements(By.xpath(`${dialog}//select/option[@value='e2e_design']`))).length > 0);
    // The menubar's tools wait while the designer is open: no second dialog mounts over it.
    await driver.executeScript('window.__SORVEL_IPC__.emit("menu-action", "file.backupDatabase")');
    await new Promise((done) => setTimeout(done, 1000));
    assert.equal(await driver.executeScript('return [...document.querySelectorAll("[role=dialog] h2")].some((h) => h.textContent === "Back Up Database")'), false);
    await chooseOption(driver, await driver.findElement(By.xpath(`${dialog}//select`)), "e2e_design");
    const field = async (label, row) => (await driver.findElements(By.css(`[aria-label="Table designer"] input[aria-label="${label}"]`)))[row];
    await waitFor("the e2e_design columns", async () => (await driver.executeScript(`return [...document.querySelectorAll('[aria-label="Table designer"] input[aria-label="Column name"]')].map((i) => i.value).join()`)) === "id,code,qty,note,old_name");
    await setFieldValue(driver, await field("Column name", 4), "new_name");
    await setFieldValue(driver, await field("Column type", 4), "bigint");
    await clickButton(driver, "Add column", dialog);
    await setFieldValue(driver, await field("Column name", 5), "owner_id");
    await setFieldValue(driver, await field("Column type", 5), "integer");
    await clickButton(driver, "Add column", dialog);
    await setFieldValue(driver, await field("Column name", 6), "extra");
    await setFieldValue(driver, await field("Default expression", 6), "1; DROP TABLE x");
    await clickButton(driver, "Review SQL", dialog);
    const errors = () => driver.executeScript(`return [...document.querySelectorAll('[aria-label="Table designer"] [role=tabpanel] [role=alert]')].map((e) => e.textContent)`);
    assert.deepEqual(await errors(), ["“extra”: enter one default expression, without comments or statement separators."]);
    await clickButton(driver, "Columns", dialog);
    await setFieldValue(driver, await field("Default expression", 6), "'a;b'");

    await clickButton(driver, "Indexes", dialog);
    await setFieldValue(driver, await driver.findElement(By.xpath(`${dialog}//label[span='Index name']/input`)), "e2e_design_qty_idx");
    await chooseOption(driver, await driver.findElement(By.xpath(`${dialog}//label[span='Columns']/select`)), ["qty"]);
    await clickButton(driver, "Add pending index", dialog);
    await clickButton(driver, "Keys & constraints", dialog);
    await setFieldValue(driver, await driver.findElement(By.xpath(`${dialog}//label[span='Constraint name']/input`)), "e2e_design_owner_fk");
    await chooseOption(driver, await driver.findElement(By.xpath(`${dialog}//label[span='Column']/select`)), "owner_id");
    await setFieldValue(driver, await driver.findElement(By.xpath(`${dialog}//label[span='Referenced table']/input`)), "e2e_owner");
    await setFieldValue(driver, await driver.findElement(By.xpath(`${dialog}//label[span='Referenced column']/input`)), "id");
    await chooseOption(driver, await driver.findElement(By.xpath(`${dialog}//label[span='On delete']/select`)), "c");
    await clickButton(driver, "Add pending foreign key", dialog);
    await clickButton(driver, "SQL preview", dialog);
    const script = await driver.executeScript(`return document.querySelector('[aria-label="Table designer"] textarea').value`);
    assert.deepEqual(await errors(), []);
    assert.ok(script.indexOf('TYPE bigint USING "old_name"::bigint;') < script.indexOf('RENAME COLUMN "old_name" TO "new_name";'), script);
    assert.ok(script.includes(`ADD COLUMN "extra" text DEFAULT 'a;b';`), script);
    await screenshot(app, "schema-tools-05-designer-sql");
    await clickButton(driver, "Open changes in console", dialog);
    await waitFor("the designer to close", async () => (await driver.findElements(By.xpath(dialog))).length === 0);
    await waitFor("the script in the editor", () =>
      driver.executeScript('return [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\\n").includes("e2e_design_owner_fk")'),
    );
    await runAll(driver);
    await waitFor("the designed columns in the database", async () =>
      (await client.query("SELECT 1 FROM information_schema.columns WHERE table_name = 'e2e_design' AND column_name = 'new_name' AND data_type = 'bigint'")).rowCount === 1,
    );

    const fresh = await app.call("schema_structure", { config: fixtureConfig(), schema: "public" });
    assert.equal(fresh.ok, true, JSON.stringify(fresh));
    const table = fresh.value.tables.find((t) => t.name === "e2e_design");
    assert.deepEqual(
      table.columns.map((c) => [c.name, c.dataType, c.nullable, c.defaultExpression]),
      [
        ["id", "integer", false, null],
        ["code", "text", true, null],
        ["qty", "integer", true, null],
        ["note", "text", true, "'n'::text"],
        ["new_name", "bigint", true, null],
        ["owner_id", "integer", true, null],
        ["extra", "text", true, "'a;b'::text"],
      ],
    );
    assert.deepEqual(
      table.constraints.map((c) => `${c.name}:${c.kind}`),
      ["e2e_design_code_key:u", "e2e_design_owner_fk:f", "e2e_design_pkey:p", "e2e_design_qty_check:c"],
    );
    const key = table.constraints.find((c) => c.name === "e2e_design_owner_fk");
    assert.deepEqual([key.columns, key.referencedTable, key.referencedColumns, key.onDelete], [["owner_id"], "e2e_owner", ["id"], "c"]);
    assert.deepEqual(table.indexes.map((i) => [i.name, i.columns, i.supported]), [["e2e_design_qty_idx", ["qty"], true]]);
  });

  it("compares two schemas, names a missing requirement, and leaves only destructive changes after the default migration", async () => {
    await fileMenu(driver, "Compare Schemas");
    const dialog = "//*[@role='dialog'][@aria-label='Compare schemas']";
    await driver.wait(located(By.xpath(dialog)), WAIT);
    await chooseSchemas(driver, "e2e_desired", "e2e_target");
    await clickButton(driver, "Compare", dialog);
    const changes = () =>
      driver.executeScript(`return [...document.querySelectorAll('[aria-label="Compare schemas"] .schema-change-list input')].map((box) => [box.getAttribute("aria-label"), box.checked, box.disabled])`);
    let listed = [];
    await waitFor("the comparison", async () => (listed = await changes()).length > 0);
    assert.deepEqual(
      listed.map(([label]) => label),
      [
        "add table parent.parent",
        "add column child.note",
        "add column keep.extra",
        "remove column keep.old",
        "add constraint parent.parent_pkey",
        "add constraint child.child_parent_fk",
        "remove table gone_ref.gone_ref",
        "remove table gone.gone",
      ],
    );
    assert.deepEqual(listed.map(([, checked]) => checked), [true, true, true, false, true, true, false, false]);
    await screenshot(app, "schema-tools-06-compare-changes");

    // The foreign key without the table it references.
    await driver.executeScript(`document.querySelector('[aria-label="Compare schemas"] input[aria-label="add table parent.parent"]').click()`);
    await clickButton(driver, "Review selected SQL", dialog);
    const errors = await driver.executeScript(`return [...document.querySelectorAll('[aria-label="Compare schemas"] [role=alert]')].map((e) => e.textContent)`);
    assert.ok(errors.includes("child.child_parent_fk: select the required table change “parent.parent” first."), JSON.stringify(errors));
    assert.ok(errors.includes("parent.parent_pkey: select the required table change “parent.parent” first."), JSON.stringify(errors));
    await clickButton(driver, "Choose changes", dialog);
    await clickButton(driver, "Select non-destructive", dialog);
    await clickButton(driver, "SQL preview", dialog);
    await clickButton(driver, "Open migration in console", dialog);
    await waitFor("the comparison to close", async () => (await driver.findElements(By.xpath(dialog))).length === 0);
    await waitFor("the migration in the editor", () =>
      driver.executeScript('return [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent).join("\\n").includes("child_parent_fk")'),
    );
    await runAll(driver);
    await waitFor("the migrated foreign key", async () =>
      (await client.query("SELECT 1 FROM pg_constraint WHERE conname = 'child_parent_fk' AND connamespace = 'e2e_target'::regnamespace")).rowCount === 1,
    );

    await fileMenu(driver, "Compare Schemas");
    await driver.wait(located(By.xpath(dialog)), WAIT);
    await chooseSchemas(driver, "e2e_desired", "e2e_target");
    await clickButton(driver, "Compare", dialog);
    await waitFor("the second comparison", async () => (listed = await changes()).length > 0);
    assert.deepEqual(
      listed.map(([label, checked]) => [label, checked]),
      [
        ["remove column keep.old", false],
        ["remove table gone_ref.gone_ref", false],
        ["remove table gone.gone", false],
      ],
    );
    await screenshot(app, "schema-tools-07-compare-after-migration");
    await clickButton(driver, "Close schema comparison", dialog);
  });

  // Last: the window moves to another project.
  it("a project switch closes Server Activity instead of leaving it on the old source", async () => {
    await fileMenu(driver, "Server Activity");
    await driver.wait(located(By.css(".server-activity")), WAIT);
    await screenshot(app, "schema-tools-08-server-activity-before-switch");
    await driver.wait(locatedWhen(By.css('button[aria-label="Projects"]'), enabled), WAIT).click();
    await driver.wait(located(By.xpath('//div[contains(@class,"project-popup")]//button[normalize-space()="New Project…"]')), WAIT).click();
    const form = await driver.wait(located(By.css('form[aria-label="New Project"]')), WAIT);
    await form.findElement(By.css('input[aria-label="Project name"]')).sendKeys("Elsewhere");
    await form.findElement(By.xpath('.//button[normalize-space()="Create Project"]')).click();
    await waitFor("the new project", async () =>
      (await driver.executeScript('return document.querySelector(".project-trigger .project-name")?.textContent')) === "Elsewhere",
    );
    await waitFor("Server Activity to close", async () => (await countElements(driver, By.css(".server-activity"))) === 0);
    assert.equal(await countElements(driver, By.xpath("//*[contains(text(), 'Reopen the tool.')]")), 0);
    assert.equal(await countElements(driver, By.xpath("//button[normalize-space()='Retry']")), 0);
    await screenshot(app, "schema-tools-08-switched-project");
  });
});
