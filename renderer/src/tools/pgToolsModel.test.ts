import { describe, expect, it } from "vitest";
import {
  backupOptions,
  initialForm,
  jobsInput,
  jobsSent,
  programOf,
  ready,
  restoreOptions,
  shownEntries,
  withFile,
  type ToolForm,
} from "./pgToolsModel";

const backup = (change: Partial<ToolForm> = {}): ToolForm => ({ ...initialForm("backup", { kind: "database" }), ...change });
const restore = (change: Partial<ToolForm> = {}): ToolForm => ({ ...initialForm("restore", { kind: "database" }), ...change });

describe("backup and restore dialog rules", () => {
  it("clamps the parallel jobs field and sends jobs only where they can run", () => {
    expect(["40", "", "0", "abc", "3.9", "-2"].map(jobsInput)).toEqual([16, 1, 1, 1, 3, 1]);
    expect(jobsSent(backup({ format: "directory", jobs: 4 }), false)).toBe(4);
    expect(jobsSent(backup({ format: "directory", jobs: 4 }), true)).toBeNull();
    expect(jobsSent(backup({ format: "custom", jobs: 4 }), false)).toBeNull();
    expect(jobsSent(restore({ file: { path: "/b.tar", format: "tar", bytes: 1 }, jobs: 4 }), false)).toBeNull();
  });

  it("sends a globals backup as a plain script with ownership and privileges whatever the fields say", () => {
    const form = backup({ scopeKind: "globals", format: "directory", content: "schema", jobs: 8, toolPath: "  /usr/lib/postgresql/15/bin/pg_dumpall " });
    expect(programOf(form)).toBe("pg_dumpall");
    expect(backupOptions(form, false)).toEqual({
      scope: { kind: "database" }, content: "all", format: "plain", includeOwner: true, includePrivileges: true,
      pgDumpPath: "/usr/lib/postgresql/15/bin/pg_dumpall", globals: true,
    });
  });

  it("is ready for a restore only with a trusted file and, after a listing, a chosen entry", () => {
    const file = { path: "/b.dump", format: "custom" as const, bytes: 10 };
    let form = withFile(restore({ toolPath: "/x", jobs: 5 }), file);
    expect(form).toMatchObject({ toolPath: "", jobs: 1, trusted: false });
    expect(ready(form)).toBe(false);
    form = { ...form, trusted: true };
    expect(ready(form)).toBe(true);
    form = { ...form, entries: [{ id: 3, label: "TABLE public a postgres" }], chosen: new Set() };
    expect(ready(form)).toBe(false);
    form = { ...form, chosen: new Set([3]) };
    expect(restoreOptions(form, false)).toMatchObject({ file, selected: [3], toolPath: null, jobs: null });
    expect(ready(backup({ scopeKind: "schema", schema: "  " }))).toBe(false);
    expect(programOf(withFile(restore(), { path: "/a.sql", format: "plain", bytes: 1 }))).toBe("psql");
  });

  it("filters entries by their label without regard to case", () => {
    const entries = [{ id: 1, label: "TABLE public Accounts" }, { id: 2, label: "TABLE DATA public notes" }];
    expect(shownEntries(entries, " accounts ").map((entry) => entry.id)).toEqual([1]);
    expect(shownEntries(entries, "")).toHaveLength(2);
  });
});
