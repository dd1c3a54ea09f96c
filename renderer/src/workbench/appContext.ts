import type { SqlAssistant } from "./useSqlAssistant";
import type { DataSources } from "../dataSources/dataSourcesController";
import type { ProjectScope } from "./useProjectScope";
import type { WindowControllers } from "./useWindowControllers";
import type { WindowActions } from "./windowActions";
import type { WindowState } from "./windowState";

/**
 * One record per window, rebuilt on every render. Only host components read it: each picks the fields its pane shows
 * and hands them to a memoised view.
 */
export interface AppContext extends WindowActions {
  workspace: WindowState;
  projectScope: ProjectScope;
  dataSources: DataSources;
  resultActions: WindowControllers["resultActions"];
  queryActions: WindowControllers["queryActions"];
  sqlAssistant: SqlAssistant;
  busy: boolean;
  paneNavigationDisabled: boolean;
}
