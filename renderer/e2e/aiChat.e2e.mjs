// The AI chat in the real window with a loopback OpenAI-compatible server configured as the cloud provider.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, until } from "selenium-webdriver";
import { connectFixture, fixtureClient, WAIT } from "./console.mjs";
import { fakeCloudConfig, startFakeOpenAi } from "./fakeOpenAi.mjs";
import { newHome, serviceEnvironment, startSorvel, waitFor } from "./harness.mjs";

const PROPOSAL = "SELECT id, total FROM ai_chat_orders ORDER BY total DESC";
const HOSTILE = '<img src=x onerror="window.__owned = true">';
const ANSWER = `The largest orders come first. ${HOSTILE} is shown as text.\n\n\`\`\`sql\n${PROPOSAL}\n\`\`\`\n`;

// The picture is taken once the page has painted what the test just saw.
async function shot(app, name) {
  await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await app.screenshot(name);
}

describe("AI chat with a cloud provider", () => {
  let app;
  let driver;
  let client;
  let server;
  
  before(async () => {
    client = fixtureClient();
    await client.connect();
    await client.query("DROP TABLE IF EXISTS ai_chat_orders");
    await client.query("CREATE TABLE ai_chat_orders (id integer PRIMARY KEY, total numeric NOT NULL)");
    // The answer in small pieces, each its own write, so the page sees it grow.
    server = await startFakeOpenAi(() => ({ chunks: ANSWER.match(/[\s\S]{1,12}/g), delayMs: 5 }));
    const home = newHome();
    const data = join(home, ".local", "share", "local.sorvel.postgres");
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, "ai-cloud.json"), JSON.stringify(fakeCloudConfig(server.baseUrl)));
    const secretService = serviceEnvironment("secret-service");
    app = await startSorvel({ home, env: secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {} });
    driver = app.driver;
    await connectFixture(driver, client);
  });

  after(async () => {
    await app?.stop();
    await server?.close();
    await client?.query("DROP TABLE IF EXISTS ai_chat_orders").catch(() => {});
    await client?.end();
  });

  it("opens the chat beside the console with the cloud provider and previews what will be sent", async () => {
    const toggle = await driver.findElement(By.css(".ai-chat-toggle"));
    if ((await toggle.getAttribute("aria-pressed")) !== "true") await toggle.click();
    const trigger = await driver.wait(until.elementLocated(By.css(".assistant-provider-trigger")), WAIT);
    await trigger.click();
    await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitemradio'][contains(., 'fake-sql-model')]")), WAIT).click();
    await waitFor("the cloud provider to be ready", async () => (await driver.findElements(By.css(".assistant-dot-ready"))).length > 0, WAIT);
    const starters = await Promise.all((await driver.findElements(By.css(".assistant-starter"))).map((b) => b.getText()));
    assert.deepEqual(starters, ["Explore schema", "Explain this SQL", "Improve query"]);
    await driver.findElement(By.xpath("//button[normalize-space()='Explain this SQL']")).click();
    assert.equal(await driver.findElement(By.css(".assistant-input")).getAttribute("value"), "Explain this SQL and point out any important caveats.");
    await driver.findElement(By.css('button[title="Preview prompt context"]')).click();
    const preview = await driver.findElement(By.css(".assistant-preview")).getText();
    assert.ok(preview.includes(`To ${new URL(server.baseUrl).origin}`), preview);
    assert.ok(preview.includes("Earlier messages included (0)"), preview);
    assert.equal(server.requests.length, 0);
    await shot(app, "ai-chat-preview");
  });
});
