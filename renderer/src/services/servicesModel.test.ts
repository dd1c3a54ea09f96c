import { describe, expect, it } from "vitest";
import {
  activityMetrics,
  allServiceKeys,
  elapsedText,
  outputLine,
  serviceRows,
  successLines,
  type ServiceEntry,
} from "./servicesModel";

describe("result and output texts", () => {
  it("words a statement without columns and the output lines", () => {
    expect(successLines("UPDATE", 1, false)).toEqual(["UPDATE completed", "1 row affected."]);
    expect(successLines("DELETE", 3, false)).toEqual(["DELETE completed", "3 rows affected."]);
    expect(successLines("COPY", 9, true)).toEqual(["COPY", "PostgreSQL reported 9 rows. Some result data was not displayed."]);
    expect(outputLine("SELECT", 1, false)).toBe("SELECT · 1 row");
    expect(outputLine("SELECT", 500, true)).toBe("SELECT · 500 rows in matching result");
  });

  it("words elapsed times and sizes", () => {
    expect(elapsedText(59_999)).toBe("59s");
    expect(elapsedText(125_000)).toBe("2m 5s");
    expect(activityMetrics(1200, 2048)).toBe(`${(1200).toLocaleString()} rows · 2.0 KiB`);
    expect(activityMetrics(undefined, 3 * 1_048_576)).toBe("3.0 MiB");
    expect(activityMetrics(undefined, 12)).toBe("12 B");
  });
});

describe("Services tree rows", () => {
  const entry = (id: string, sourceId: string | null, sourceName: string): ServiceEntry => ({
    id, name: `Query ${id}`, sourceId, sourceName, duration: 3, running: false, error: false,
  });
  const entries = [entry("1", "a", "Alpha"), entry("2", null, "No data source"), entry("3", "a", "Alpha")];

  it("groups consoles under their data source in the order of first console", () => {
    const rows = serviceRows(entries, new Set(allServiceKeys(entries)), "");
    expect(rows.map((r) => r.key)).toEqual(["database", "source:a", "console:1", "console:3", "source:unattached", "console:2"]);
    expect(rows[1]).toMatchObject({ label: "Alpha", count: 2 });
    expect(serviceRows(entries, new Set(["database"]), "").map((r) => r.key)).toEqual(["database", "source:a", "source:unattached"]);
  });

  it("expands everything while searching by source and console name", () => {
    const rows = serviceRows(entries, new Set(), "alpha");
    expect(rows.map((r) => r.key)).toEqual(["database", "source:a", "console:1", "console:3"]);
    expect(serviceRows(entries, new Set(), "nothing")).toHaveLength(1);
  });
});
