import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandResult } from "../bridge/callCommand";
import { newSourceConfig } from "../records/connectionSettings";
import { NEW_SSH, type ConnectionConfig } from "../records/sourceRecords";
import { installFakeShell, settle, type FakeShell } from "../testing/fakeShell";
import {
  CHANGE_CONNECTION_IN_TRANSACTION,
  CHANGE_SCHEMA_IN_TRANSACTION,
  WAIT_FOR_QUERY,
  createSessionController,
  sessionHasWork,
  type QueryRequest,
  type SessionController,
} from "./sessionController";
import { connectionIdentityKey, connectionTargetKey, storedTargetMatches } from "../records/connectionTarget";

const base: ConnectionConfig = { ...newSourceConfig(), name: "Local", password: "pw" };

describe("connectionTargetKey", () => {
  it("writes the members in their fixed order without names or secrets", () => {
    expect(connectionTargetKey(base)).toBe(
      '{"name":"","host":"localhost","port":5432,"database":"postgres","user":"postgres","password":"","credentialSources":null,' +
        '"tls":"prefer","readOnly":false,"channelBinding":"prefer","searchPath":null,"sslRootCert":null,"ssh":null}',
    );
  });

  const variants: Array<[string, Partial<ConnectionConfig>, boolean]> = [
    ["the password", { password: "other" }, false],
    ["the name", { name: "Renamed" }, false],
    ["the environment", { environment: "production" }, false],
    ["MCP access", { mcpAccess: true }, false],
    ["a disabled tunnel", { ssh: { ...NEW_SSH, host: "bastion" } }, false],
    ["the port", { port: 5433 }, true],
    ["the TLS mode", { tls: "require" }, true],
    ["the user", { user: "app" }, true],
    ["read only", { readOnly: true }, true],
    ["an enabled tunnel", { ssh: { ...NEW_SSH, enabled: true, host: "bastion" } }, true],
    ["a password source", { credentialSources: { databasePassword: { provider: "environment", variable: "PW" } } }, true],
  ];
  it.each(variants)("changing %s changes it: %s", (_name, change, differs) => {
    expect(connectionTargetKey({ ...base, ...change }) !== connectionTargetKey(base)).toBe(differs);
  });

  it("changes with any SSH setting while the tunnel is on", () => {
    const ssh = { ...NEW_SSH, enabled: true, host: "bastion", user: "me" };
    const key = connectionTargetKey({ ...base, ssh });
    expect(connectionTargetKey({ ...base, ssh: { ...ssh, password: "x", passphrase: "y" } })).toBe(key);
    expect(connectionTargetKey({ ...base, ssh: { ...ssh, auth: "key" } })).not.toBe(key);
    expect(connectionTargetKey({ ...base, ssh: { ...ssh, hostKeyFingerprint: "SHA256:abc" } })).not.toBe(key);
  });

  it("leaves the search path out of the identity key", () => {
    expect(connectionIdentityKey({ ...base, searchPath: "app" })).toBe(connectionIdentityKey(base));
    expect(connectionTargetKey({ ...base, searchPath: "app" })).not.toBe(connectionTargetKey(base));
  });

  it("matches a stored target only when it parses to the same target", () => {
    expect(storedTargetMatches(connectionTargetKey(base), { ...base, password: "" })).toBe(true);
    expect(storedTargetMatches(connectionTargetKey(base), { ...base, port: 1 })).toBe(false);
    expect(storedTargetMatches("", base)).toBe(false);
    expect(storedTargetMatches("{not json", base)).toBe(false);
  });
});

let fake: FakeShell;
let session: SessionController;
const changed = vi.fn();

beforeEach(() => {
  fake = installFakeShell();
  fake.handle("manage_grid_results", () => null);
  fake.handle("transaction_status", () => ({ state: "idle", gridPending: false }));
  fake.handle("set_search_path", (args) => [args.searchPath ?? "public"]);
  session = createSessionController("console-1", changed);
});

afterEach(() => fake.uninstall());

function connect(config: ConnectionConfig = base) {
  session.set("connection", { readOnly: false, sessionId: "7", name: "Local", database: "postgres", user: "postgres", serverVersion: "15.5", host: "localhost" });
  session.set("profileId", "local:a");
  session.target.current = connectionTargetKey(config);
}

describe("prepareQueryTarget", () => {
  it("asks to connect a session that is not connected, unless a transaction is open", async () => {
    expect(await session.prepareQueryTarget("local:a", base, false)).toEqual({ ok: true, value: "connect" });
    session.set("transaction", { state: "transaction", gridPending: false });
    expect(await session.prepareQueryTarget("local:a", base, false)).toEqual({ ok: false, error: { message: CHANGE_CONNECTION_IN_TRANSACTION } });
  });

  it("is ready on the same target and on another search path when the caller ignores it", async () => {
    connect();
    expect(await session.prepareQueryTarget("local:a", { ...base, password: "" }, false)).toEqual({ ok: true, value: "ready" });
    expect(await session.prepareQueryTarget("local:a", { ...base, searchPath: "app" }, true)).toEqual({ ok: true, value: "ready" });
    expect(fake.calls).toEqual([]);
  });

  it("changes the search path in place and records the new target", async () => {
    connect();
    session.set("metadata", { schemas: ["public"], tables: [], searchPath: ["public"] });
    expect(await session.prepareQueryTarget("local:a", { ...base, searchPath: "app" }, false)).toEqual({ ok: true, value: "ready" });
    expect(fake.callsOf("set_search_path")).toEqual([{ command: "set_search_path", args: { searchPath: "app", sessionId: "console-1" } }]);
    expect(session.target.current).toBe(connectionTargetKey({ ...base, searchPath: "app" }));
    expect(session.metadata?.searchPath).toEqual(["app"]);
  });

  it("refuses a schema change inside a transaction and reconnects for another source", async () => {
    connect();
    session.set("transaction", { state: "failed", gridPending: false });
    expect(await session.prepareQueryTarget("local:a", { ...base, searchPath: "app" }, false)).toEqual({
      ok: false, error: { message: CHANGE_SCHEMA_IN_TRANSACTION },
    });
    session.set("transaction", { state: "idle", gridPending: false });
    expect(await session.prepareQueryTarget("local:b", base, false)).toEqual({ ok: true, value: "connect" });
  });

  it("answers stale when the connection changed while the search path was set", async () => {
    connect();
    const held = fake.hold("set_search_path");
    const pending = session.prepareQueryTarget("local:a", { ...base, searchPath: "app" }, false);
    await settle();
    session.set("connection", { ...session.connection!, sessionId: "8" });
    held.release();
    expect(await pending).toEqual({ ok: true, value: "stale" });
  });
});

function request(overrides: Partial<QueryRequest> = {}) {
  const seen: Record<string, unknown[]> = { start: [], error: [], result: [], settled: [] };
  const value: QueryRequest = {
    tabId: "tab-1",
    sql: "SELECT 1",
    retain: [],
    release: [],
    isSessionCurrent: () => true,
    isCurrent: () => true,
    onStart: () => seen.start.push(true),
    onError: (error) => seen.error.push(error),
    onResult: (result) => seen.result.push(result),
    onSettled: (result) => seen.settled.push(result),
    ...overrides,
  };
  return { value, seen };
}

const statement = (resultId: string, limit = 500) => ({
  page: { token: `t-${resultId}`, offset: 0, limit, sort: [], filters: [] },
  edit: { resultId },
});

describe("query", () => {
  beforeEach(() => connect());

  it("runs, reports and settles, sending released ids with the run itself", async () => {
    session.releases.current.add("old");
    fake.handle("execute_query", () => ({ statements: [statement("r1")] }));
    const { value, seen } = request({ retain: ["keep", "keep", "old"], release: ["gone"] });
    await session.query(value);
    expect(fake.callsOf("execute_query")[0].args).toMatchObject({ sql: "SELECT 1", retain: ["keep"], release: ["old", "gone"] });
    expect(fake.callsOf("manage_grid_results")).toEqual([]);
    expect(seen.result).toEqual([{ ok: true, value: { statements: [statement("r1")] } }]);
    expect(seen.settled).toEqual([{ ok: true, value: { state: "idle", gridPending: false } }]);
    expect(session.releases.current.size).toBe(0);
    expect(session.running).toBeNull();
  });

  it("reads the session state once, before the result is handed over, so both reach the window together", async () => {
    fake.handle("execute_query", () => ({ statements: [statement("r1")] }));
    const order: string[] = [];
    const { value } = request({
      onResult: () => order.push(`result after ${fake.callsOf("transaction_status").length} status reads`),
      onSettled: () => order.push("settled"),
    });
    await session.query(value);
    expect(order).toEqual(["result after 1 status reads", "settled"]);
    expect(fake.callsOf("transaction_status")).toHaveLength(1);
    expect(session.running).toBeNull();
  });

  it.each([
    {
      name: "a run's reply that carries the transaction: no status read, the result without it",
      reply: { statements: [statement("r1")], transaction: { state: "transaction", gridPending: true } },
      initialPageSize: 500,
      settled: { state: "transaction", gridPending: true },
      reads: 0,
    },
    {
      name: "a carried lost connection reaches the caller as it came",
      reply: { statements: [statement("r1")], transaction: { state: "idle", gridPending: false, connectionLost: true } },
      initialPageSize: 500,
      settled: { state: "idle", gridPending: false, connectionLost: true },
      reads: 0,
    },
    {
      name: "a reply without the transaction: it is read",
      reply: { statements: [statement("r1")] },
      initialPageSize: 500,
      settled: { state: "idle", gridPending: false },
      reads: 1,
    },
    {
      name: "a page requested after the run: the carried state is older than that page, so it is read",
      reply: { statements: [statement("r1")], transaction: { state: "transaction", gridPending: false } },
      initialPageSize: 100,
      settled: { state: "idle", gridPending: false },
      reads: 1,
    },
  ])("settles with the transaction after the run: $name", async ({ reply, initialPageSize, settled, reads }) => {
    fake.handle("execute_query", () => reply);
    fake.handle("grid_page", (args) => ({ statements: [statement("r1", args.limit as number)] }));
    const { value, seen } = request({ initialPageSize });
    await session.query(value);
    expect(seen.settled).toEqual([{ ok: true, value: settled }]);
    expect(fake.callsOf("transaction_status")).toHaveLength(reads);
    expect(seen.result).toHaveLength(1);
    expect((seen.result[0] as CommandResult<object>).ok && "transaction" in (seen.result[0] as { value: object }).value).toBe(false);
  });

  it("holds the running mark at once and draws it once the SQL is sent after the earlier exchanges, then tells the caller", async () => {
    const held = fake.hold("manage_grid_results");
    fake.handle("execute_query", () => ({ statements: [] }));
    let sentAt = -1;
    const { value } = request({ retain: ["keep"], onSent: () => (sentAt = fake.callsOf("execute_query").length) });
    const earlier = session.manageResults(["shown"], () => true);
    changed.mockClear();
    const flow = session.query(value);
    await settle();
    expect([session.running, changed.mock.calls.length, sentAt]).toEqual(["tab-1", 0, -1]);
    held.release();
    await Promise.all([earlier, flow]);
    expect(sentAt).toBe(1);
    expect(changed).toHaveBeenCalled();
    expect(session.running).toBeNull();
  });

  it("tells the caller when the console refuses the run's exchange, and keeps the releases for the next one", async () => {
    fake.handle("execute_query", () => {
      throw { message: "no", code: "RESULTS_UNCHANGED" };
    });
    session.releases.current.add("old");
    let sent = 0;
    const { value, seen } = request({ retain: ["keep"], release: ["gone"], onSent: () => (sent += 1) });
    await session.query(value);
    expect([sent, seen.error, seen.result, seen.settled.length]).toEqual([1, [{ message: "no" }], [], 1]);
    // The run's own id was not released and is not pending; the one pending before goes with the closing exchange.
    expect(fake.callsOf("manage_grid_results").map((call) => call.args)).toMatchObject([{ retain: [], release: ["old"] }]);
    expect(session.releases.current.size).toBe(0);
  });

  it("hands over a failed run as its result once the exchange is done: its releases are not sent again", async () => {
    fake.handle("execute_query", () => {
      throw { message: "relation does not exist", code: "42P01" };
    });
    const { value, seen } = request({ release: ["gone"] });
    await session.query(value);
    expect(seen.result).toEqual([{ ok: false, error: { message: "relation does not exist", code: "42P01" } }]);
    expect(seen.error).toEqual([]);
    expect(session.releases.current.size).toBe(0);
    expect(fake.callsOf("manage_grid_results")).toEqual([]);
  });

  it("refuses a second query on the same session at once", async () => {
    const held = fake.hold("execute_query");
    fake.handle("execute_query", () => ({ statements: [] }));
    const first = session.query(request().value);
    await settle();
    const second = request({ tabId: "tab-2" });
    await session.query(second.value);
    expect(second.seen.error).toEqual([{ message: WAIT_FOR_QUERY }]);
    held.release();
    await first;
    expect(fake.callsOf("execute_query")).toHaveLength(1);
  });

  it("sends nothing and reports nothing when the target changes while an earlier exchange is out", async () => {
    const held = fake.hold("manage_grid_results");
    const earlier = session.manageResults(["shown"], () => true);
    const { value, seen } = request({ retain: ["r0"], release: ["r9"] });
    const flow = session.query(value);
    await settle();
    session.target.current = connectionTargetKey({ ...base, port: 6000 });
    held.release();
    await Promise.all([earlier, flow]);
    expect(fake.callsOf("execute_query")).toHaveLength(0);
    expect(seen).toEqual({ start: [true], error: [], result: [], settled: [] });
  });

  it("releases the ids of a reply nobody wants any more in the final exchange", async () => {
    let wanted = true;
    fake.handle("execute_query", () => {
      wanted = false;
      return { statements: [statement("r1"), statement("r2")] };
    });
    const { value, seen } = request({ isCurrent: () => wanted });
    await session.query(value);
    expect(seen.result).toEqual([]);
    const exchanges = fake.callsOf("manage_grid_results");
    expect(exchanges[exchanges.length - 1].args).toMatchObject({ retain: [], release: ["r1", "r2"] });
  });

  it("fetches the first page again at the requested size outside a transaction only", async () => {
    fake.handle("execute_query", () => ({ statements: [statement("r1", 500)] }));
    fake.handle("grid_page", (args) => ({ statements: [statement("r1", args.limit as number)] }));
    const outside = request({ initialPageSize: 100 });
    await session.query(outside.value);
    expect(fake.callsOf("grid_page")[0].args).toMatchObject({ token: "t-r1", offset: 0, limit: 100 });
    expect((outside.seen.result[0] as CommandResult<{ statements: Array<{ page: { limit: number } }> }>)).toMatchObject({
      ok: true, value: { statements: [{ page: { limit: 100 } }] },
    });

    session.set("transaction", { state: "transaction", gridPending: false });
    await session.query(request({ initialPageSize: 100 }).value);
    expect(fake.callsOf("grid_page")).toHaveLength(1);
  });

  it("releases the first result when its related page cannot be filtered", async () => {
    fake.handle("open_table", () => ({ statements: [{ edit: { resultId: "r1" } }] }));
    const { value, seen } = request({ sql: undefined, table: { schema: "public", name: "t", related: {} } });
    await session.query(value);
    expect(seen.result).toEqual([
      { ok: false, error: { message: "This table does not support database filtering. Open it manually to inspect related records." } },
    ]);
    const exchanges = fake.callsOf("manage_grid_results");
    expect(exchanges[exchanges.length - 1].args).toMatchObject({ release: ["r1"] });
  });

  it("counts drafts and open transactions as work", () => {
    expect(sessionHasWork(session)).toBe(false);
    session.drafts.current.set("token", {});
    expect(sessionHasWork(session)).toBe(true);
    session.drafts.current.clear();
    session.set("transaction", { state: "transaction", gridPending: false });
    expect(sessionHasWork(session)).toBe(true);
  });
});
