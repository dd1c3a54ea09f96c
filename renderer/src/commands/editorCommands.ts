// The command ids of the editor, the editor tabs and the query actions: what each one does in the window.
import type { EditorCommand } from "../editor/SqlEditor";
import type { TabGroup } from "../editor/tabsModel";
import type { AppContext } from "../workbench/appContext";

const EDITOR_COMMANDS: Record<string, EditorCommand> = {
  "edit.undo": "undo",
  "edit.redo": "redo",
  "edit.find": "find",
  "edit.replace": "replace",
  "edit.selectAll": "selectAll",
  "code.format": "format",
  "code.toggleComment": "comment",
  "code.fold": "fold",
  "code.unfold": "unfold",
  "code.foldAll": "foldAll",
  "code.unfoldAll": "unfoldAll",
};

const TAB_GROUPS: Record<string, TabGroup> = {
  "file.closeOtherTabs": "other",
  "file.closeAllTabs": "all",
  "file.closeUnpinnedTabs": "unpinned",
  "file.closeUnmodifiedTabs": "unmodified",
  "file.closeTabsLeft": "left",
  "file.closeTabsRight": "right",
};

/** Runs an editor, tab or query command; false when the id is not one of them. */
export function runEditorCommand(id: string, app: AppContext, target: Element | null): boolean {
  const { workspace } = app;
  const editor = workspace.editor.editor.current;
  const active = workspace.editor.active;
  const inEditor = Boolean(target?.closest(".cm-editor")) || target === null;
  if (id in EDITOR_COMMANDS) {
    if ((id === "edit.undo" || id === "edit.redo" || id === "edit.selectAll") && !inEditor) return true;
    editor?.command(EDITOR_COMMANDS[id]);
    return true;
  }
  switch (id) {
    case "edit.copy":
      if (editor) void app.copyText(editor.clipboardText());
      return true;
    case "edit.cut":
      if (editor) void editor.cutToClipboard(app.copyText);
      return true;
    case "edit.paste":
      if (editor) void editor.pasteFromClipboard(app.readText).catch(() => undefined);
      return true;
    case "code.complete":
    case "code.completeSmart":
      editor?.complete(id === "code.completeSmart");
      return true;
    case "run.statement":
      app.queryActions.run("statement");
      return true;
    case "run.all":
      app.queryActions.run("all");
      return true;
    case "run.explain":
    case "run.analyze":
      app.queryActions.explain(id === "run.analyze");
      return true;
    case "run.choose":
      app.queryActions.chooseExecution();
      return true;
    case "run.cancel":
      void app.queryExecution.cancel();
      return true;
    case "navigate.gotoLine":
      if (active) workspace.dialogs.setGotoPosition(`${workspace.editor.cursor.line}:${workspace.editor.cursor.column}`);
      return true;
    case "file.newSession":
      app.projectScope.addTab(undefined, undefined, undefined, true);
      return true;
    case "file.closeTab":
      if (active) void app.editorTabs.closeTab(active.id);
      return true;
    case "file.pinTab":
      app.editorTabs.pinTab();
      return true;
    case "file.reopenTab":
      app.editorTabs.reopenTab();
      return true;
    case "file.openSql":
      void app.editorTabs.openSqlFile();
      return true;
    case "file.saveSql":
    case "file.saveSqlAs":
      void app.editorTabs.saveSqlFile(active?.id ?? null, id === "file.saveSqlAs");
      return true;
    case "help.about":
      workspace.dialogs.setAbout(true);
      return true;
    case "help.shortcuts":
      workspace.dialogs.setHelp(!workspace.dialogs.help);
      return true;
  }
  if (id in TAB_GROUPS) {
    void app.editorTabs.closeTabGroup(TAB_GROUPS[id]);
    return true;
  }
  return false;
}
