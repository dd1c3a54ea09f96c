// `sorvel --mcp` driven by the official MCP TypeScript SDK client over stdio,
// with no application running: handshake, catalogue, every tool, and the
// framing edges of the protocol, also before initialize.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.SORVEL_BUILD_DIR ?? join(here, "..", "..", "..", "build"));
const sorvel = join(buildDir, "bin", "sorvel");

const home = mkdtempSync(join(tmpdir(), "sorvel-mcp-sdk-"));
const dataDir = join(home, ".local", "share", "local.sorvel.postgres");
const projectsPath = join(dataDir, "projects.json");
const readProjects = () => JSON.parse(readFileSync(projectsPath, "utf8"));

let client;

// The tool's text, parsed when the call succeeded; failures answer their sentence.
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  const text = result.content[0].text;
  return result.isError ? { error: text } : JSON.parse(text);
}

before(async () => {
  client = new Client({ name: "sorvel-test", version: "1.0.0" });
  await client.connect(
    new StdioClientTransport({ command: sorvel, args: ["--mcp"], env: { HOME: home }, stderr: "inherit" }),
  );
});

after(async () => {
  await client?.close();
  rmSync(home, { recursive: true, force: true });
});

describe("MCP SDK client", () => {
  test("initializes and lists the ten tools in order", async () => {
    assert.deepEqual(client.getServerVersion(), { name: "sorvel", version: "1.0.0" });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((tool) => tool.name),
      [
        "list_tables",
        "describe_table",
        "run_query",
        "list_projects",
        "get_project",
        "create_project",
        "rename_project",
        "save_connection",
        "save_tab",
        "remove_tab",
      ],
    );
    for (const tool of tools) assert.equal(tool.inputSchema.type, "object");
  });

  test("list_projects on an empty home creates the default project", async () => {
    const projects = await call("list_projects", {});
    assert.deepEqual(projects, [{ connections: 0, id: "default", name: "Default", openInWindow: false, tabs: 1 }]);
    const details = await call("get_project", { project: "default" });
    assert.equal(details.tabs[0].id, "default-query");
    assert.equal(statSync(dataDir).mode & 0o777, 0o700);
    assert.equal(statSync(projectsPath).mode & 0o777, 0o600);
  });

  test("create_project, save_tab, save_connection, rename_project and remove_tab edit projects.json", async () => {
    const created = await call("create_project", { name: " Sales " });
    assert.equal(created.name, "Sales");
    assert.deepEqual(await call("create_project", { name: "SALES" }), {
      error: "A project with this name already exists.",
    });

    const saved = await call("save_connection", {
      project: "Sales",
      host: "db.internal",
      database: "sales",
      user: "analyst",
      password: "ignored",
    });
    assert.equal(saved.projectId, created.id);
    let stored = readProjects().projects.find((p) => p.id === created.id);
    assert.equal(stored.profiles.length, 1);
    assert.equal(stored.profiles[0].id, saved.connectionId);
    assert.equal(stored.profiles[0].requiresPassword, true);
    assert.equal(stored.profiles[0].config.name, "sales");
    assert.equal(stored.profiles[0].config.port, 5432);
    assert.equal(stored.profiles[0].config.tls, "prefer");
    assert.equal(stored.profiles[0].config.password, "");

    const tab = await call("save_tab", { project: "sales", name: "Totals", sql: "select 1", connection: "SALES" });
    stored = readProjects().projects.find((p) => p.id === created.id);
    assert.equal(stored.tabs.length, 1);
    assert.equal(stored.activeTabId, tab.tabId);
    assert.deepEqual(
      [stored.tabs[0].name, stored.tabs[0].sql, stored.tabs[0].savedSql, stored.tabs[0].dataSourceId],
      ["Totals", "select 1", "select 1", saved.connectionId],
    );

    assert.deepEqual(await call("save_tab", { project: "Sales", tab: tab.tabId, sql: "select 2" }), tab);
    assert.equal(readProjects().projects.find((p) => p.id === created.id).tabs[0].savedSql, "select 2");

    assert.deepEqual(await call("save_connection", { project: "Sales", connection: "sales", tls: "disable" }), {
      error: "Change the TLS mode of an existing connection, or lift its read-only or production marking, in Sorvel.",
    });
    assert.deepEqual(await call("rename_project", { project: "Sales", name: "Revenue" }), { projectId: created.id });
    assert.deepEqual(await call("remove_tab", { project: "Revenue", tab: tab.tabId }), { projectId: created.id });
    stored = readProjects().projects.find((p) => p.id === created.id);
    assert.equal(stored.name, "Revenue");
    assert.deepEqual(stored.tabs, []);
    assert.equal(stored.activeTabId, "");
  });

  test("save_connection refuses each field the Data Sources dialog refuses, changing nothing", async () => {
    const before = readFileSync(projectsPath, "utf8");
    const text = (field) => `Enter a ${field} of at most 512 bytes without control characters.`;
    const good = { project: "Revenue", host: "db.internal", database: "sales", user: "analyst" };
    for (const [change, sentence] of [
      [{ host: "h\u0000evil" }, text("host")],
      [{ host: "h".repeat(1024 * 1024) }, text("host")],
      [{ database: "sa\nles" }, text("database")],
      [{ user: "an\u0085alyst" }, text("user")],
      [{ host: "  " }, "Enter a host, database, and user."],
      [{ port: 0 }, "Enter a database port from 1 to 65535."],
      [{ ssh: { host: "bastion\t", user: "tunnel" } }, "Enter an SSH host of at most 512 bytes without control characters."],
      [{ ssh: { host: "bastion", user: "tunnel", port: 0 } }, "Enter an SSH port from 1 to 65535."],
      [{ connection: "sales", user: "\u0007" }, text("user")],
      [{ connection: "sales", name: "sales\u001b[2J" }, text("name")],
    ]) {
      assert.deepEqual(await call("save_connection", { ...good, ...change }), { error: sentence }, JSON.stringify(change).slice(0, 60));
    }
    assert.equal(readFileSync(projectsPath, "utf8"), before);
  });

  test("get_project never shows a password, channel binding, CA path or credential sources", async () => {
    const workspace = readProjects();
    const project = workspace.projects.find((p) => p.name === "Revenue");
    Object.assign(project.profiles[0].config, {
      password: "hunter2",
      channelBinding: "require",
      sslRootCert: "/etc/ssl/private-ca.pem",
      credentialSources: { databasePassword: { provider: "environment", variable: "SALES_PASSWORD" } },
      ssh: { enabled: true, host: "bastion", port: 22, user: "tunnel", auth: "password", password: "ssh-secret" },
    });
    writeFileSync(projectsPath, JSON.stringify(workspace, null, 2));
    const details = await call("get_project", { project: "revenue" });
    const text = JSON.stringify(details);
    for (const hidden of ["hunter2", "ssh-secret", "password", "channelBinding", "sslRootCert", "private-ca", "credentialSources", "SALES_PASSWORD", "auth"]) {
      assert.ok(!text.includes(hidden), `${hidden} leaked: ${text}`);
    }
    assert.deepEqual(details.connections[0].ssh, { enabled: true, host: "bastion", port: 22, user: "tunnel" });
    assert.equal(details.connections[0].mcpAccess, false);
  });

  test("database tools need the running application", async () => {
    const sentence = "Database tools run only through the running Sorvel application. Open Sorvel and retry.";
    for (const [name, args] of [
      ["list_tables", { project: "default", connection: "x" }],
      ["describe_table", { project: "default", connection: "x", schema: "public", table: "t" }],
      ["run_query", { project: "default", connection: "x", sql: "select 1" }],
    ]) {
      assert.deepEqual(await call(name, args), { error: sentence });
    }
  });
});

describe("protocol edges of sorvel --mcp", () => {
  const run = (input) => {
    const edgeHome = mkdtempSync(join(tmpdir(), "sorvel-mcp-edge-"));
    try {
      const result = spawnSync(sorvel, ["--mcp"], { input, env: { HOME: edgeHome }, maxBuffer: 64 << 20 });
      const lines = result.stdout.toString("utf8").split("\n").filter((line) => line !== "");
      return { status: result.status, out: result.stdout.length, lines, answers: lines.map((line) => JSON.parse(line)) };
    } finally {
      rmSync(edgeHome, { recursive: true, force: true });
    }
  };
  const error = (id, code, message) => ({ error: { code, message }, id, jsonrpc: "2.0" });

  test("empty input prints nothing and exits 0", () => {
    assert.deepEqual(run(Buffer.alloc(0)), { status: 0, out: 0, lines: [], answers: [] });
  });

  test("[], a batch, 42 and {} are each answered as an invalid request with a null id", () => {
    // Protocol version 2025-06-18 has no batches: a batch is one invalid request, and nothing in it runs.
    const batch = '[{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_project","arguments":{"name":"B"}}}]';
    const result = run(`{"jsonrpc":"2.0","id":0,"method":"initialize"}\n[]\n${batch}\n42\n{}\n{"jsonrpc":"2.0","id":5,"method":"ping"}\n`);
    assert.equal(result.status, 0);
    assert.deepEqual(result.answers.slice(1), [
      error(null, -32600, "Invalid Request"),
      error(null, -32600, "Invalid Request"),
      error(null, -32600, "Invalid Request"),
      error(null, -32600, "Invalid Request"),
      { id: 5, jsonrpc: "2.0", result: {} },
    ]);
  });

  test("an id of 2^100 comes back as its digits", () => {
    const result = run('{"jsonrpc":"2.0","id":1267650600228229401496703205376,"method":"ping"}\n');
    assert.deepEqual(result.lines, ['{"id":1267650600228229401496703205376,"jsonrpc":"2.0","result":{}}']);
  });

  test("a line of 8,388,609 bytes answers the size-limit error and ends", () => {
    const line = Buffer.alloc(8_388_609, 0x20);
    line[8_388_608] = 0x0a;
    const result = run(Buffer.concat([line, Buffer.from('{"id":1,"method":"ping"}\n')]));
    assert.equal(result.status, 0);
    assert.deepEqual(result.answers, [error(null, -32600, "Request exceeds size limit")]);
  });

  test("a 0xFF byte answers that requests must be UTF-8 and ends", () => {
    const result = run(Buffer.from([0xff, 0x0a, ...Buffer.from('{"id":1,"method":"ping"}\n')]));
    assert.equal(result.status, 0);
    assert.deepEqual(result.answers, [error(null, -32600, "Request must be UTF-8.")]);
  });

  test("x answers a parse error and the server goes on; a non-string method is not found", () => {
    const result = run('x\n{"id":7,"method":5}\n{"id":8,"method":"ping"}\n');
    assert.deepEqual(result.answers, [
      error(null, -32700, "Parse error"),
      error(7, -32601, "Method not found"),
      { id: 8, jsonrpc: "2.0", result: {} },
    ]);
  });
});

describe("the SDK's stdio transport before initialize", () => {
  test("tools/call is refused with the protocol's error and runs nothing", async () => {
    const earlyHome = mkdtempSync(join(tmpdir(), "sorvel-mcp-early-"));
    const transport = new StdioClientTransport({ command: sorvel, args: ["--mcp"], env: { HOME: earlyHome }, stderr: "inherit" });
    const answers = [];
    const answered = new Promise((done) => {
      transport.onmessage = (message) => {
        answers.push(message);
        if (answers.length === 2) done();
      };
    });
    try {
      await transport.start();
      await transport.send({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "create_project", arguments: { name: "Early" } } });
      await transport.send({ jsonrpc: "2.0", id: 2, method: "ping" });
      await answered;
      assert.deepEqual(answers, [
        { jsonrpc: "2.0", id: 1, error: { code: -32600, message: "Server not initialized" } },
        { jsonrpc: "2.0", id: 2, result: {} },
      ]);
      assert.equal(existsSync(join(earlyHome, ".local", "share", "local.sorvel.postgres", "projects.json")), false);
    } finally {
      await transport.close();
      rmSync(earlyHome, { recursive: true, force: true });
    }
  });
});

describe("several SDK clients and a refused data folder", () => {
  const connect = async (env) => {
    const client = new Client({ name: "sorvel-test", version: "1.0.0" });
    await client.connect(new StdioClientTransport({ command: sorvel, args: ["--mcp"], env, stderr: "pipe" }));
    return client;
  };
  const answer = async (client, name, args) => {
    const result = await client.callTool({ name, arguments: args });
    return result.isError ? { error: result.content[0].text } : JSON.parse(result.content[0].text);
  };

  test("two servers without the application share the workspace, each waiting for the other's tool", async () => {
    const sharedHome = mkdtempSync(join(tmpdir(), "sorvel-mcp-pair-"));
    const clients = await Promise.all([connect({ HOME: sharedHome }), connect({ HOME: sharedHome })]);
    try {
      const calls = 25;
      const results = await Promise.all(
        clients.map(async (client, c) => {
          const answers = [];
          for (let i = 0; i < calls; i++) {
            answers.push(await answer(client, "create_project", { name: `Client ${c} project ${i}` }));
            answers.push(await answer(client, "list_projects", {}));
          }
          return answers;
        }),
      );
      const refused = results.flat().filter((result) => result.error);
      assert.deepEqual(refused, []);
      const stored = JSON.parse(readFileSync(join(sharedHome, ".local", "share", "local.sorvel.postgres", "projects.json"), "utf8"));
      assert.equal(stored.projects.length, 1 + 2 * calls);
    } finally {
      await Promise.all(clients.map((client) => client.close()));
      rmSync(sharedHome, { recursive: true, force: true });
    }
  });

  test("a data folder another user could change is told in every tool's answer", async () => {
    const refusedHome = mkdtempSync(join(tmpdir(), "sorvel-mcp-refused-"));
    const folder = join(refusedHome, ".local", "share", "local.sorvel.postgres");
    const open = join(refusedHome, "open");
    mkdirSync(open);
    chmodSync(open, 0o777);
    mkdirSync(dirname(folder), { recursive: true });
    symlinkSync(open, folder);
    const client = await connect({ HOME: refusedHome });
    try {
      assert.deepEqual(client.getServerVersion(), { name: "sorvel", version: "1.0.0" });
      assert.equal((await client.listTools()).tools.length, 10);
      const sentence = `Other users can change the Sorvel data folder ${folder} (a link to ${open}). Check what it holds, make it private to you (chmod 700), then retry.`;
      assert.deepEqual(await answer(client, "list_projects", {}), { error: sentence });
      assert.deepEqual(await answer(client, "run_query", { project: "default", connection: "x", sql: "select 1" }), { error: sentence });
      assert.equal(existsSync(join(open, "projects.json")), false);
      // Mended while the server runs: the next call finds the folder.
      rmSync(folder);
      assert.deepEqual((await answer(client, "list_projects", {})).map((project) => project.id), ["default"]);
    } finally {
      await client.close();
      rmSync(refusedHome, { recursive: true, force: true });
    }
  });
});
