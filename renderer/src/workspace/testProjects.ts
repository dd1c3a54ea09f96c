// Projects for the workspace component tests: a name, a number of data sources and of SQL tabs.
import type { ProjectWorkspace } from "../records/workspaceRecords";

export function testProject(id: string, name: string, sources = 0, tabs = 1): ProjectWorkspace {
  return {
    id,
    name,
    profiles: Array.from({ length: sources }, (_, index) => ({ id: `${id}-s${index}` })),
    tabs: Array.from({ length: tabs }, (_, index) => ({ id: `${id}-t${index}`, name: `Query ${index + 1}`, sql: "", savedSql: "" })),
    activeTabId: `${id}-t0`,
    history: [],
  } as unknown as ProjectWorkspace;
}
