// The AI chat in the real window with a loopback OpenAI-compatible server as the cloud provider: AI settings save the
// endpoint with its key taken from an environment variable, a turn streams into the pane with the key as its bearer,
// hostile markup in the answer stays text, the proposal opens in a new console, and Stop cancels a running turn.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { connectFixture, fixtureClient, WAIT } from "./console.mjs";
import { startFakeOpenAi } from "./fakeOpenAi.mjs";
import { located, newHome, openProjectWindow, screenshot, serviceEnvironment, startSorvel, waitFor } from "./harness.mjs";

const PROPOSAL = "SELECT id, total FROM ai_chat_orders ORDER BY total DESC";
const HOSTILE = '<img src=x onerror="window.__owned = true">';
const ANSWER = `The largest orders come first. ${HOSTILE} is shown as text.\n\n\`\`\`sql\n${PROPOSAL}\n\`\`\`\n`;
const MODEL = "fake-sql-model";
const SAVED_ELSEWHERE = "Cloud settings changed in another window. Reload the saved settings before saving your changes.";
// The key reaches the program only through its environment, the way a user's shell would hand it over.
const KEY_VARIABLE = "SORVEL_E2E_CLOUD_KEY";
const KEY = `sk-e2e-${process.pid}-loopback`;


const chatButton = (label) => By.xpath(`//section[contains(@class,'assistant-chat')]//button[normalize-space()="${label}"]`);
const settings = (path) => By.xpath(`//section[contains(@class,'ai-settings-dialog')]${path}`);
const settingsField = (label) => settings(`//label[span[normalize-space()="${label}"]]/*[self::input or self::select]`);

async function typeMessage(driver, text) {
  const input = await driver.findElement(By.css(".assistant-input"));
  await input.clear();
  await input.sendKeys(text);
}

// The draft is edited only once the saved settings have loaded into it.
async function settingsLoaded(driver) {
  const baseUrl = await driver.wait(located(settingsField("Base URL")), WAIT);
  await waitFor("the saved settings in the draft", async () => (await baseUrl.getAttribute("value")) !== "");
}

async function openSettingsFromToolbar(driver) {
  await driver.wait(located(By.css(".ai-inline-status")), WAIT).click();
  await driver.wait(located(By.css(".ai-settings-dialog")), WAIT);
  await settingsLoaded(driver);
}

// As the native menu's "AI Settings…" delivers it.
async function openSettingsFromMenu(driver) {
  await driver.executeScript('window.__SORVEL_IPC__.emit("menu-action", "ai.settings")');
  await driver.wait(located(By.css(".ai-settings-dialog")), WAIT);
  await settingsLoaded(driver);
}

// Typed as a user would; typed again if the page took the focus away meanwhile (a menu closing hands it back late).
async function fill(driver, label, value) {
  await waitFor(`${label} to read ${value}`, async () => {
    const field = await driver.findElement(settingsField(label));
    if ((await field.getAttribute("value")) === value) return true;
    await field.clear();
    await field.sendKeys(value);
    return (await field.getAttribute("value")) === value;
  });
}

describe("AI chat with a cloud provider", () => {
  let app;
  let driver;
  let client;
  let server;
  let slow = false;

  before(async () => {
    client = fixtureClient();
    await client.connect();
    await client.query("DROP TABLE IF EXISTS ai_chat_orders");
    await client.query("CREATE TABLE ai_chat_orders (id integer PRIMARY KEY, total numeric NOT NULL)");
    server = await startFakeOpenAi(() => {
      if (slow) return { chunks: Array.from({ length: 400 }, (_, i) => `part ${i} `), delayMs: 50 };
      // The answer in small pieces, each its own write, so the page sees it grow.
      return { chunks: ANSWER.match(/[\s\S]{1,12}/g), delayMs: 5 };
    });
    const secretService = serviceEnvironment("secret-service");
    const bus = secretService ? { DBUS_SESSION_BUS_ADDRESS: secretService.DBUS_SESSION_BUS_ADDRESS } : {};
    app = await startSorvel({ home: newHome(), env: { ...bus, [KEY_VARIABLE]: KEY } });
    driver = app.driver;
    await connectFixture(driver, client);
  });

  after(async () => {
    await app?.stop();
    await server?.close();
    await client?.query("DROP TABLE IF EXISTS ai_chat_orders").catch(() => {});
    await client?.end();
  });

  it("saves a loopback endpoint with its key from an environment variable in AI settings", async () => {
    const toggle = await driver.findElement(By.css(".ai-chat-toggle"));
    if ((await toggle.getAttribute("aria-pressed")) !== "true") await toggle.click();
    await driver.wait(located(By.css(".assistant-provider-trigger")), WAIT).click();
    await driver.wait(located(By.xpath("//*[@role='menuitem'][normalize-space()='AI settings…']")), WAIT).click();
    await driver.wait(located(By.css(".ai-settings-dialog")), WAIT);
    await driver.findElement(settings("//*[@role='tab'][contains(., 'Cloud API')]")).click();
    await settingsLoaded(driver);

    await fill(driver, "Base URL", server.baseUrl);
    await fill(driver, "Chat model", MODEL);
    await driver.findElement(settingsField("API key source")).findElement(By.css('option[value="environment"]')).click();
    await fill(driver, "Variable name", KEY_VARIABLE);
    await driver.findElement(settings("//label[contains(., 'Allow sending SQL')]/input")).click();
    await driver.findElement(settings("//label[contains(., 'Enable this cloud provider')]/input")).click();
    await screenshot(app, "ai-settings-cloud-draft");
    await driver.findElement(settings("//button[normalize-space()='Save cloud settings']")).click();
    await driver.wait(located(settings("//*[normalize-space()='Settings saved']")), WAIT);
    await screenshot(app, "ai-settings-cloud-saved");

    // Only the variable's name is stored, never its value.
    const file = readFileSync(join(app.home, ".local", "share", "local.sorvel.postgres", "ai-cloud.json"), "utf8");
    assert.deepEqual(JSON.parse(file), {
      enabled: true,
      baseUrl: server.baseUrl,
      model: MODEL,
      inlineModel: "",
      approvedForSqlSchema: true,
      secretSource: { provider: "environment", variable: KEY_VARIABLE },
    });
    assert.ok(!file.includes(KEY));

    await driver.findElement(settings("//button[normalize-space()='Done']")).click();
    await waitFor("the dialog to close", async () => (await driver.findElements(By.css(".ai-settings-dialog"))).length === 0);
    await waitFor("the cloud provider to be ready", async () => (await driver.findElements(By.css(".assistant-dot-ready"))).length > 0, WAIT);
    assert.match(await driver.findElement(By.css(".assistant-provider-trigger")).getText(), new RegExp(MODEL));
  });

  it("previews what will be sent to the endpoint before anything is sent", async () => {
    const starters = await Promise.all((await driver.findElements(By.css(".assistant-starter"))).map((b) => b.getText()));
    assert.deepEqual(starters, ["Explore schema", "Explain this SQL", "Improve query"]);
    await driver.findElement(By.xpath("//button[normalize-space()='Explain this SQL']")).click();
    assert.equal(await driver.findElement(By.css(".assistant-input")).getAttribute("value"), "Explain this SQL and point out any important caveats.");
    await driver.findElement(By.css('button[title="Preview prompt context"]')).click();
    const preview = await driver.findElement(By.css(".assistant-preview")).getText();
    assert.ok(preview.includes(`To ${new URL(server.baseUrl).origin}`), preview);
    assert.ok(preview.includes("Earlier messages included (0)"), preview);
    assert.equal(server.requests.length, 0);
    await screenshot(app, "ai-chat-preview");
    await driver.findElement(By.css('button[title="Preview prompt context"]')).click();
  });

  it("streams a turn with the key as bearer, keeps markup as text and opens the proposal in a new console", async () => {
    await typeMessage(driver, "Which orders are largest?");
    await driver.findElement(chatButton("Send")).click();
    await driver.wait(located(By.css('.assistant-turn[data-state="complete"]')), 60000);
    await screenshot(app, "ai-chat-answer");

    assert.deepEqual(server.authorizations, [`Bearer ${KEY}`]);
    const text = await driver.findElement(By.css(".assistant-answer-text")).getText();
    assert.ok(text.includes(HOSTILE), text);
    assert.equal((await driver.findElements(By.css(".assistant-turn img"))).length, 0);
    assert.equal(await driver.executeScript("return window.__owned === undefined"), true);
    const sent = server.requests[0].messages.map((m) => m.content).join("\n");
    assert.ok(sent.includes("Which orders are largest?"));
    assert.equal(server.requests[0].model, MODEL);
    assert.equal(await driver.findElement(By.css(".assistant-proposal pre")).getText(), PROPOSAL);

    const tabsBefore = (await driver.findElements(By.css('[role="tab"]'))).length;
    await driver.findElement(chatButton("New console")).click();
    await waitFor("the proposal's console", async () => {
      const content = await driver.findElements(By.css(".cm-content"));
      return content.length > 0 && (await content[0].getText()) === PROPOSAL;
    });
    assert.ok((await driver.findElements(By.css('[role="tab"]'))).length > tabsBefore);
    await screenshot(app, "ai-chat-proposal-console");
  });

  it("stops a running turn", async () => {
    slow = true;
    // Back to the connected console: the proposal's new console may still be joining its source, and a chat there
    // rightly answers that it must connect first.
    await driver.findElement(By.css('.query-tab-list [role="tab"]')).click();
    await waitFor("the first console", async () => {
      const content = await driver.findElements(By.css(".cm-content"));
      return content.length > 0 && (await content[0].getText()) !== PROPOSAL;
    });
    await typeMessage(driver, "Explain slowly.");
    await driver.findElement(chatButton("Send")).click();
    await waitFor(
      "streamed text",
      async () => {
        const failed = await driver.findElements(By.css('.assistant-turn[data-state="error"] [role="alert"]'));
        if (failed.length > 0) throw new Error(`the turn failed: ${await failed[failed.length - 1].getText()}`);
        return (await driver.findElements(By.css(".assistant-streamed"))).length > 0;
      },
      60000,
    );
    await driver.findElement(chatButton("Stop")).click();
    await driver.wait(located(By.css('.assistant-turn[data-state="canceled"]')), WAIT);
    await waitFor("the pane to be idle", async () => (await driver.findElements(chatButton("Send"))).length > 0, 60000);
    const stopped = await driver.findElement(By.css('.assistant-turn[data-state="canceled"]')).getText();
    assert.ok(stopped.includes("Stopped. This response was not applied."));
    await screenshot(app, "ai-chat-stopped");
  });

  it("refuses a save from a second window's stale draft and offers to reload the saved settings", async () => {
    const main = await driver.getWindowHandle();
    await openSettingsFromMenu(driver);
    await fill(driver, "Chat model", "model-from-main");
    // The user presses Save in this window at the moment the other window's change notice arrives, before this
    // window has read the settings again: the save goes out with the revision its draft was read at.
    await driver.executeScript(`
      const pressSave = (event) => {
        if (event.key !== "sorvel-ai-cloud-revision") return;
        window.removeEventListener("storage", pressSave);
        [...document.querySelectorAll(".ai-settings-dialog button")].find((b) => b.textContent === "Save cloud settings")?.click();
      };
      window.addEventListener("storage", pressSave);
    `);

    await openProjectWindow(app, "Second AI window");
    await openSettingsFromToolbar(driver);
    await fill(driver, "Chat model", "model-from-second");
    await driver.findElement(settings("//button[normalize-space()='Save cloud settings']")).click();
    await driver.wait(located(settings("//*[normalize-space()='Settings saved']")), WAIT);
    await screenshot(app, "ai-settings-second-window-saved");

    await driver.switchTo().window(main);
    const alert = await driver.wait(located(settings("//*[@role='alert']")), WAIT);
    await waitFor("the refusal", async () => (await alert.getText()) === SAVED_ELSEWHERE);
    await driver.wait(located(settings("//*[contains(., 'Saved cloud settings changed. You can review your draft before discarding it.')]")), WAIT);
    assert.equal(await driver.findElement(settings("//button[normalize-space()='Save cloud settings']")).isEnabled(), false);
    assert.equal(await driver.findElement(settingsField("Chat model")).getAttribute("value"), "model-from-main");
    await screenshot(app, "ai-settings-conflict");

    await driver.findElement(settings("//button[normalize-space()='Discard draft and reload settings']")).click();
    await waitFor("the other window's settings", async () => (await driver.findElement(settingsField("Chat model")).getAttribute("value")) === "model-from-second");
    assert.equal(await driver.findElement(settings("//button[normalize-space()='Save cloud settings']")).isEnabled(), true);
    const status = await app.call("ai_cloud_status");
    assert.equal(status.value.config.model, "model-from-second");
  });
});
