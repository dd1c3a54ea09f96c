// Workspaces of a given size for the benchmarks that start the real program.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// Every project's sidebar width: wider than a new window's (290 px), so that a bench can tell the stored project
// on the screen from a new one.
export const PROJECT_SIDEBAR_WIDTH = 460;

// A workspace just under `bytes` as projects.json: projects of about 512 KiB
// (five data sources, ten SQL tabs, 100 history entries, a catalog of 200
// tables) as the store benchmark builds them.
export function workspaceOf(bytes) {
  const sql = (size, seed) => {
    let out = "";
    while (out.length < size) {
      out += `SELECT o.id, o.created_at, c.name FROM sales.orders o JOIN sales.customers c ON c.id = o.customer_id WHERE o.total > ${seed++} ORDER BY o.created_at DESC;\n`;
    }
    return out.slice(0, size);
  };
  const project = (n, sqlBytes) => ({
    id: `project-${n}`,
    name: `Project ${n}`,
    profiles: Array.from({ length: 5 }, (_, s) => ({
      id: `source-${s}`,
      config: { name: `Database ${s}`, host: `db${s}.example.internal`, port: 5432, database: "sales", user: "analyst", password: "", tls: "prefer" },
      warnings: [],
      requiresPassword: true,
    })),
    tabs: Array.from({ length: 10 }, (_, t) => {
      const text = sql(sqlBytes, t);
      return { id: `tab-${t}`, name: `Query ${t + 1}`, sql: text, savedSql: text, path: null, dataSourceId: `source-${t % 5}` };
    }),
    activeTabId: "tab-0",
    history: Array.from({ length: 100 }, (_, h) => ({ sql: sql(160, h), time: "2026-12-14T09:00:00Z", duration: 12.5 })),
    sidebarWidth: PROJECT_SIDEBAR_WIDTH,
  });
  const projects = Math.max(1, Math.min(64, Math.floor(bytes / (512 * 1024))));
  const size = (sqlBytes) =>
    JSON.stringify({ version: 1, activeProjectId: "project-0", projects: Array.from({ length: projects }, (_, i) => project(i, sqlBytes)) }, null, 2).length;
  const small = size(1024);
  const perByte = (size(2048) - small) / 1024;
  const sqlBytes = Math.max(64, Math.floor(1024 + (bytes - small) / perByte));
  return JSON.stringify({ version: 1, activeProjectId: "project-0", projects: Array.from({ length: projects }, (_, i) => project(i, sqlBytes)) }, null, 2);
}

// Writes it as the data folder's projects.json below `home`.
export function storeWorkspace(home, text) {
  const folder = join(home, ".local", "share", "local.sorvel.postgres");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(join(folder, "projects.json"), text, { mode: 0o600 });
}
