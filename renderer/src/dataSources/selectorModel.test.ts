import { describe, expect, it } from "vitest";
import { newSourceConfig } from "../records/connectionSettings";
import { NEW_SSH, type ImportedSource } from "../records/sourceRecords";
import { SCHEMA_MENU, SOURCE_MENU, matchingSources, placeSelectorMenu, searchPathText, sourceChoiceTitle } from "./selectorModel";
import { endpointText } from "./SourceBadge";

const viewport = { width: 1200, height: 800 };
const trigger = (top: number, right = 600) => ({ left: right - 150, top, right, bottom: top + 28 });

describe("placeSelectorMenu", () => {
  it("opens below with its right edge on the trigger's", () => {
    expect(placeSelectorMenu(trigger(40), SOURCE_MENU, viewport)).toEqual({ left: 240, top: 72, width: 360, height: 380, below: true });
  });

  it("opens above when little room is left below and more above", () => {
    const placed = placeSelectorMenu(trigger(700), SCHEMA_MENU, viewport);
    expect(placed).toMatchObject({ below: false, height: 320, top: 700 - 4 - 320 });
  });

  it("stays below with 160 pixels of room and shrinks to the room it has", () => {
    const placed = placeSelectorMenu(trigger(600), SOURCE_MENU, viewport);
    expect(placed.below).toBe(true);
    expect(placed.height).toBe(800 - 628 - 4 - 8);
  });

  it("keeps 8 pixels inside a narrow window and at least 60 pixels high", () => {
    const placed = placeSelectorMenu({ left: 0, top: 10, right: 100, bottom: 30 }, SOURCE_MENU, { width: 300, height: 90 });
    expect(placed).toMatchObject({ left: 8, width: 284, height: 60 });
  });
});

describe("data-source search and texts", () => {
  const sources: ImportedSource[] = [
    { id: "a", config: { ...newSourceConfig(), name: "Orders", environment: "production", readOnly: true } },
    { id: "b", config: { ...newSourceConfig(), name: "Local v6", host: "::1" } },
  ];

  it("finds production sources by environment and read-only ones by the words", () => {
    expect(matchingSources(sources, "prod").map((source) => source.id)).toEqual(["a"]);
    expect(matchingSources(sources, " READ ONLY ").map((source) => source.id)).toEqual(["a"]);
    expect(matchingSources(sources, "[::1]:5432").map((source) => source.id)).toEqual(["b"]);
    expect(matchingSources(sources, "")).toHaveLength(2);
  });

  it("writes IPv6 endpoints in brackets and names the tunnel in the title", () => {
    expect(endpointText({ host: "::1", port: 5432 })).toBe("[::1]:5432");
    expect(endpointText({ host: "[::1]", port: 5432 })).toBe("[::1]:5432");
    const tunnel = { ...newSourceConfig(), ssh: { ...NEW_SSH, enabled: true, host: "bastion", port: 2222 } };
    expect(sourceChoiceTitle(tunnel)).toBe("postgres@localhost:5432/postgres\nSSH via bastion:2222");
  });

  it("describes the search path", () => {
    expect(searchPathText({ ...newSourceConfig(), searchPath: "app, public" })).toBe("Configured search path · app, public");
    expect(searchPathText({ ...newSourceConfig(), searchPath: "  " })).toBe("Use the connection’s default search path");
  });
});
