// The spine: the start window, the embedded page and its policy, and the bridge.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startSorvel } from "./harness.mjs";

describe("the start window and its page", () => {
  let app;
  before(async () => {
    app = await startSorvel();
  });
  after(async () => {
    await app?.stop();
  });

  it("is the window main, 1380 x 900, titled Sorvel, with its page from sorvel://", async () => {
    const { driver } = app;
    assert.equal(await driver.getTitle(), "Sorvel");
    assert.equal(await driver.getCurrentUrl(), "sorvel://localhost/index.html");
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1380, 900]);
    assert.equal(await driver.executeScript("return window.__SORVEL_SHELL__.windowLabel"), "main");
  });

  it("serves the page with the policy of its meta element as a header", async () => {
    const { header, meta } = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch("/index.html").then((response) => done({
        header: response.headers.get("content-security-policy"),
        meta: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      }), (error) => done({ header: String(error), meta: null }));
    `);
    assert.ok(meta.startsWith("default-src 'self'; script-src 'self';"), meta);
    assert.equal(header, meta);
  });

  it("does not run an inline script", async () => {
    const ran = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__inlineRan = false;
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.body.appendChild(script);
      setTimeout(() => done(window.__inlineRan), 200);
    `);
    assert.equal(ran, false);
  });

  it("answers a command with its CommandResult", async () => {
    const result = await app.call("update_status");
    assert.equal(result.ok, true);
    assert.deepEqual(
      { currentVersion: result.value.currentVersion, downloaded: result.value.downloaded, enabled: result.value.enabled },
      { currentVersion: "1.0.0", downloaded: 0, enabled: false },
    );
    // This build names no update server: it offers no in-app updates and never checks.
    assert.equal(result.value.phase, "idle");
  });

  it("delivers a large reply whole", async () => {
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__SORVEL_SHELL__.invoke("automation_echo", { bytes: 1048577 }).then(
        (text) => done({ length: text.length, allX: /^x+$/.test(text) }),
        (error) => done({ error: String(error) }));
    `);
    assert.deepEqual(result, { length: 1048577, allX: true });
  });

  it("answers many calls in flight each with its own reply, text and failure alike", async () => {
    const results = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const shell = window.__SORVEL_SHELL__;
      Promise.all(Array.from({ length: 60 }, (_, i) =>
        (i % 3 === 0 ? shell.invoke("automation_echo", { bytes: i }) : shell.invoke(i % 3 === 1 ? "update_status" : "no_such_" + i, {}))
          .then((value) => ({ i, value: typeof value === "string" ? value.length : value.phase }), (error) => ({ i, error })),
      )).then(done);
    `);
    results.forEach(({ i, value, error }) => {
      if (i % 3 === 0) assert.equal(value, i);
      else if (i % 3 === 1) assert.equal(value, "idle");
      else assert.equal(error, `Command no_such_${i} not allowed by ACL`);
    });
  });

  it("delivers the event a command sends before its reply ahead of that reply", async () => {
    const lagging = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const shell = window.__SORVEL_SHELL__;
      let seen = 0;
      shell.listen("completion-learning-changed", () => { seen += 1; }).then(async (unlisten) => {
        const lagging = [];
        for (let i = 1; i <= 20; i += 1) {
          await shell.invoke("configure_completion_learning", { enabled: i % 2 === 0, reset: false });
          if (seen !== i) lagging.push([i, seen]);
        }
        unlisten();
        done(lagging);
      }, (error) => done(String(error)));
    `);
    assert.deepEqual(lagging, []);
  });

  it("survives a page reloaded while its replies are pending, and the new page is answered", async () => {
    const { driver } = app;
    await driver.executeScript(`
      for (let i = 0; i < 20; i += 1) window.__SORVEL_SHELL__.invoke("automation_echo", { bytes: 4 * 1024 * 1024 });
      location.reload();
    `);
    await driver.wait(async () => driver.executeScript("return document.readyState === 'complete' && Boolean(window.__SORVEL_SHELL__)"), 15000);
    const result = await app.call("update_status");
    assert.equal(result.ok, true);
  });

  it("refuses unknown names, names in another case, and bad arguments", async () => {
    for (const name of ["no_such_command", "Update_status", "update_status "]) {
      assert.deepEqual(await app.call(name), { ok: false, error: { message: `Command ${name} not allowed by ACL` } });
    }
    assert.deepEqual(await app.call("execute_query", { sessionId: null }), {
      ok: false,
      error: { message: "invalid args `sql` for command `execute_query`: command execute_query missing required key sql" },
    });
  });

  it("drops a call without this run's key, logging its name only", async () => {
    const secret = "hunter2-not-logged";
    const answered = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.ipc.postMessage({ cmd: "update_status", id: 1, key: "forged", args: { password: arguments[0] } });
      setTimeout(() => done("no reply"), 300);
    `, secret);
    assert.equal(answered, "no reply");
    assert.match(app.log(), /Sorvel dropped an IPC call update_status: without this run's invoke key/);
    assert.ok(!app.log().includes(secret));
  });

  it("refuses every command in a window whose label is outside the grant", async () => {
    const { driver } = app;
    const main = await driver.getWindowHandle();
    await driver.switchTo().newWindow("window");
    await driver.wait(async () => driver.executeScript("return Boolean(window.__sorvelTest)"), 15000);
    assert.match(await driver.executeScript("return window.__SORVEL_SHELL__.windowLabel"), /^automation-/);
    assert.deepEqual(await app.call("update_status"), {
      ok: false,
      error: { message: "Command update_status not allowed by ACL" },
    });
    await driver.close();
    await driver.switchTo().window(main);
  });
});

describe("the first argument", () => {
  for (const first of ["--MCP", "-mcp", "--mcp=1"]) {
    it(`${first} starts the desktop application`, async () => {
      const app = await startSorvel({ args: [first] });
      try {
        assert.equal(await app.driver.getTitle(), "Sorvel");
      } finally {
        await app.stop();
      }
    });
  }
});
