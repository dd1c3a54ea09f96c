import { createContext, useContext } from "react";
import type { SqlAssistant } from "../ai/useSqlAssistant";
import type { DataSources } from "../dataSources/dataSourcesController";
import type { ProjectScope } from "../workspace/useProjectScope";
import type { WindowControllers } from "./useWindowControllers";
import type { WindowState } from "./windowState";

/** One record per window, rebuilt on every render and handed to every panel. */
export interface AppContext {
  workspace: WindowState;
  projectScope: ProjectScope;
  dataSources: DataSources;
  resultActions: WindowControllers["resultActions"];
  queryExecution: WindowControllers["queryExecution"];
  queryActions: WindowControllers["queryActions"];
  editorTabs: WindowControllers["editorTabs"];
  databaseTools: WindowControllers["databaseTools"];
  sqlAssistant: SqlAssistant;
  busy: boolean;
  paneNavigationDisabled: boolean;
  copyText(text: string): Promise<boolean>;
  readText(): Promise<string>;
  nextQuery(step: number): void;
  command(id: string, fromMenu: boolean): void;
  /** The menubar's, the main menu's and the action finder's way in: project and tab ids first. */
  menuAction(id: string): void;
  /** Runs an action chosen in the action finder once the finder has closed. */
  runFinderAction(id: string): void;
}

export const AppContextValue = createContext<AppContext | null>(null);

export function useApp(): AppContext {
  const app = useContext(AppContextValue);
  if (!app) throw new Error("The workbench context is missing.");
  return app;
}
