// What a window's panes call and that never changes for the window: the latest-methods record of its actions and the
// controllers made once. Panes read it from context, so passing them on never makes a memoised view render.
import { createContext, useContext } from "react";
import type { WindowControllers } from "./useWindowControllers";

export interface WindowActions {
  copyText(text: string): Promise<boolean>;
  readText(): Promise<string>;
  nextQuery(step: number): void;
  command(id: string, fromMenu: boolean): void;
  /** The menubar's, the main menu's and the action finder's way in: project and tab ids first. */
  menuAction(id: string): void;
  /** Runs an action chosen in the action finder once the finder has closed. */
  runFinderAction(id: string): void;
  queryExecution: WindowControllers["queryExecution"];
  editorTabs: WindowControllers["editorTabs"];
  databaseTools: WindowControllers["databaseTools"];
}

export const WindowActionsContext = createContext<WindowActions | null>(null);

export function useWindowActions(): WindowActions {
  const actions = useContext(WindowActionsContext);
  if (!actions) throw new Error("The window's actions are missing.");
  return actions;
}
