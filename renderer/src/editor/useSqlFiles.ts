// Opening and saving SQL files from the editor tabs: the native dialogs and
// the baseline each save sends, with one file operation at a time.
import { useCallback } from "react";
import { commands } from "../bridge/commands";
import type { WindowState } from "../workbench/windowState";
import type { WorkspaceTab } from "../workspace/tabState";
import type { ProjectScope } from "../workspace/useProjectScope";
import { fileTabName } from "./tabsModel";

export const DEFINITION_NOT_SAVED = "Copy the read-only definition to a SQL file to save a separate script.";

/** What `open_sql_file` answers. */
interface SqlFileContent {
  path: string;
  name: string;
  sql: string;
}

/** What `save_sql_file` answers. */
interface SavedSqlFile {
  path: string;
  name: string;
}

/** The arguments of `save_sql_file` for a tab: Save As sends no path; a tab with a file sends its baseline. */
export function saveArguments(tab: Pick<WorkspaceTab, "path" | "sql" | "savedSql">, saveAs: boolean) {
  return {
    path: saveAs ? null : (tab.path ?? null),
    sql: tab.sql,
    baseline: tab.path ? { path: tab.path, sql: tab.savedSql } : null,
  };
}

/** The tab after a save: the written path, its name and the saved text as its baseline. */
export function savedTab<T extends WorkspaceTab>(tab: T, saved: SavedSqlFile, sql: string): T {
  return { ...tab, path: saved.path, name: fileTabName(saved.name), savedSql: sql };
}

export function useSqlFiles(workspace: WindowState, projectScope: Pick<ProjectScope, "addTab">) {
  const { editor, dialogs, projects } = workspace;
  const { addTab } = projectScope;

  const openSqlFile = useCallback(async () => {
    if (editor.fileBusyRef.current) return;
    editor.setFileBusy(true);
    const generation = projects.projectGeneration.current;
    try {
      const reply = await commands.openSqlFile();
      if (projects.projectGeneration.current !== generation) return;
      if (!reply.ok) {
        dialogs.setStatusError(reply.error.message);
        return;
      }
      const file = reply.value as SqlFileContent | null;
      if (!file) return;
      const open = editor.tabsRef.current.find((tab) => tab.path === file.path);
      if (open) {
        editor.setActiveId(open.id);
        return;
      }
      const tab = addTab(file.sql);
      if (!tab) return;
      editor.publishTabs((tabs) =>
        tabs.map((each) => (each.id === tab.id ? { ...each, name: fileTabName(file.name), path: file.path } : each)),
      );
    } finally {
      editor.setFileBusy(false);
    }
  }, [addTab, dialogs, editor, projects.projectGeneration]);

  /**
   * Saves a tab (the active one by default) to its file, or to a file chosen
   * in the Save As dialog; answers the merged tab, or false. `showError`
   * takes the failure's sentence (the status line unless given).
   */
  const saveSqlFile = useCallback(
    async (id?: string | null, saveAs = false, showError?: (message: string) => void): Promise<WorkspaceTab | false> => {
      const tab = editor.tabsRef.current.find((each) => each.id === (id ?? editor.active?.id));
      if (!tab || editor.fileBusyRef.current) return false;
      const report = showError ?? dialogs.setStatusError;
      if (tab.definition) {
        report(DEFINITION_NOT_SAVED);
        return false;
      }
      dialogs.setStatusError("");
      editor.setFileBusy(true);
      const generation = projects.projectGeneration.current;
      const request = saveArguments(tab, saveAs);
      try {
        const reply = await commands.saveSqlFile(request.path, request.sql, request.baseline);
        if (projects.projectGeneration.current !== generation) return false;
        if (!reply.ok) {
          report(reply.error.message);
          return false;
        }
        const saved = reply.value as SavedSqlFile | null;
        if (!saved) return false;
        let merged: WorkspaceTab | false = false;
        editor.publishTabs((tabs) =>
          tabs.map((each) => {
            if (each.id !== tab.id) return each;
            merged = savedTab(each, saved, request.sql);
            return merged;
          }),
        );
        return merged;
      } finally {
        editor.setFileBusy(false);
      }
    },
    [dialogs, editor, projects.projectGeneration],
  );

  return { openSqlFile, saveSqlFile };
}

export type SqlFiles = ReturnType<typeof useSqlFiles>;
