import { describe, expect, it } from "vitest";
import type { ConnectionConfig, ImportedSource } from "../records/sourceRecords";
import type { SourceCredentialsPrompt } from "../dataSources/sourcesGroup";
import type { CatalogRequest } from "../navigation/navigationController";
import { PASSWORD_NOT_SAVED, runPasswordFlow, type PasswordFlowHost } from "./passwordFlow";

const source = { id: "s1", config: { name: "Main" } } as unknown as ImportedSource;
const catalogRequest = (kind: "definition" | "usages", sourceId = "s1") =>
  ({ kind, symbol: { id: "t", kind: "table", name: "orders" }, owner: { sourceId } }) as unknown as CatalogRequest;

function host(options: { stored?: boolean; pending?: CatalogRequest | null; failsAgain?: boolean; connects?: boolean } = {}) {
  const calls: string[] = [];
  let prompt: SourceCredentialsPrompt | null = null;
  const again = (what: string) => {
    calls.push(what);
    // A request failing again with 28P01 asks for the password anew.
    if (options.failsAgain) prompt = { sourceId: "s1", kind: "definition", error: "password authentication failed" };
    return Promise.resolve(!options.failsAgain);
  };
  const flow: PasswordFlowHost = {
    store: async (_, password) => {
      calls.push(`store ${password}`);
      return options.stored ?? true;
    },
    config: () => ({ name: "Main", password: "typed" }) as unknown as ConnectionConfig,
    prompt: () => prompt,
    setPrompt: (next) => {
      prompt = next;
    },
    pendingCatalogRequest: () => options.pending ?? null,
    retryCatalog: async (request, config) => void (await again(`retry ${request.kind} ${(config as { password: string }).password}`)),
    introspect: (sourceId) => again(`introspect ${sourceId}`),
    refreshObject: (table, sourceId) => again(`object ${sourceId} ${table.schema}.${table.name}`),
    connectAssistant: async (config) => {
      calls.push(`assistant ${(config as { password: string }).password}`);
      return options.connects ?? true;
    },
    managerConnect: (_, sourceId) => {
      calls.push(`connect ${sourceId}`);
      return Promise.resolve(options.connects ?? true);
    },
    connected: () => options.connects ?? true,
    connectError: () => (options.connects === false ? "Could not connect." : ""),
    clearSourceError: (sourceId) => void calls.push(`clear ${sourceId}`),
  };
  return { flow, calls, prompt: () => prompt, show: (value: SourceCredentialsPrompt) => (prompt = value) };
}

describe("the password prompt's connect", () => {
  it.each([
    ["a definition", { kind: "definition" }, { pending: catalogRequest("definition") }, "retry definition typed"],
    ["usages", { kind: "usages" }, { pending: catalogRequest("usages") }, "retry usages typed"],
    ["a catalog load", { kind: "introspect" }, {}, "introspect s1"],
    ["a table's details", { kind: "object", table: { schema: "public", name: "orders" } }, {}, "object s1 public.orders"],
    ["a connection", { kind: "connect" }, {}, "connect s1"],
    ["the query assistant's source", { kind: "assistant" }, {}, "assistant typed"],
    ["a definition whose navigation was dropped", { kind: "definition" }, { pending: null }, "connect s1"],
    ["a definition of another source", { kind: "definition" }, { pending: catalogRequest("definition", "s2") }, "connect s1"],
  ] as const)("goes on with %s and closes", async (_, request, options, expected) => {
    const t = host(options);
    const prompt = t.show({ sourceId: "s1", error: "password authentication failed", ...request } as SourceCredentialsPrompt);
    expect(await runPasswordFlow(t.flow, prompt, source, "secret")).toBe(true);
    expect(t.calls).toEqual(["store secret", expected, ...(expected.startsWith("connect ") ? [] : ["clear s1"])]);
    expect(t.prompt()).toBeNull();
  });

  it("stays open with the failure's own prompt when the retried request is refused again", async () => {
    const t = host({ pending: catalogRequest("definition"), failsAgain: true });
    const prompt = t.show({ sourceId: "s1", kind: "definition", error: "first" });
    expect(await runPasswordFlow(t.flow, prompt, source, "wrong")).toBe(false);
    expect(t.prompt()).toMatchObject({ error: "password authentication failed" });
  });

  it("stays open with a sentence when the password cannot be stored, and runs nothing", async () => {
    const t = host({ stored: false, pending: catalogRequest("definition") });
    const prompt = t.show({ sourceId: "s1", kind: "definition", error: "" });
    expect(await runPasswordFlow(t.flow, prompt, source, "secret")).toBe(false);
    expect(t.calls).toEqual(["store secret"]);
    expect(t.prompt()).toMatchObject({ error: PASSWORD_NOT_SAVED });
  });

  it("shows the connection's error when connecting fails", async () => {
    const t = host({ connects: false });
    const prompt = t.show({ sourceId: "s1", kind: "connect", error: "" });
    expect(await runPasswordFlow(t.flow, prompt, source, "secret")).toBe(false);
    expect(t.prompt()).toMatchObject({ error: "Could not connect." });
  });
});
