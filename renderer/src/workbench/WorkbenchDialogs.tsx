// What the window's popup slot holds: the shortcuts popover and the editor, tab and result-tab context menus.
import { ContextMenu } from "../ui/menus/ContextMenu";
import { editorContextMenu, editorTabContextMenu, tabDuplicate } from "../editor/editorMenus";
import { resultTabMenu } from "../results/resultTabs";
import type { AppContext } from "./appContext";
import { ShortcutsPopover } from "../dialogs/About";

export function WorkbenchDialogs({ app }: { app: AppContext }) {
  const { dialogs, editor, sessions } = app.workspace;
  const contextMenu = dialogs.contextMenu;
  const tabMenu = dialogs.tabMenu;
  const resultMenu = dialogs.resultMenu;
  const menuTab = resultMenu ? editor.tabs.find((tab) => tab.id === resultMenu.tabId) ?? null : null;

  return (
    <>
      {dialogs.help && <ShortcutsPopover onClose={() => dialogs.setHelp(false)} />}
      {contextMenu?.kind === "editor" && (
        <ContextMenu
          x={contextMenu.x}
          y={contextMenu.y}
          label="SQL editor actions"
          entries={editorContextMenu({
            editor: editor.editor.current !== null,
            readOnly: Boolean(editor.active?.definition),
            busy: app.busy || sessions.databaseSession.busy,
            selected: editor.cursor.selected,
            gridBusy: app.workspace.results.gridBusy || app.workspace.results.pageBusy,
          })}
          onAction={(id) => {
            dialogs.setContextMenu(null);
            app.command(id, true);
          }}
          onClose={() => dialogs.setContextMenu(null)}
        />
      )}
      {tabMenu && (
        <ContextMenu
          x={tabMenu.x}
          y={tabMenu.y}
          label="Editor tab actions"
          entries={(() => {
            const index = editor.tabs.findIndex((tab) => tab.id === tabMenu.tabId);
            const tab = editor.tabs[index];
            return editorTabContextMenu({
              index,
              count: editor.tabs.length,
              running: Boolean(tab && sessions.tabRunning(tab)),
              pinned: Boolean(tab?.pinned),
              hasPath: Boolean(tab?.path),
              allPinned: editor.tabs.every((t) => t.pinned),
              fileBusy: editor.fileBusy,
              canReopen: editor.closedTabs.length > 0,
            });
          })()}
          onAction={(id) => {
            dialogs.setTabMenu(null);
            tabAction(app, id, tabMenu.tabId);
          }}
          onClose={() => dialogs.setTabMenu(null)}
        />
      )}
      {resultMenu && menuTab?.result && (
        <ContextMenu
          x={resultMenu.x}
          y={resultMenu.y}
          label="Result tab actions"
          entries={(() => {
            const visible = menuTab.result.statements.map((_, i) => i).filter((i) => !(menuTab.hiddenResults ?? []).includes(i));
            const pinned = menuTab.pinnedResults ?? [];
            const unpinned = visible.filter((i) => !pinned.includes(i)).length;
            return resultTabMenu(visible.length, app.busy, pinned.includes(resultMenu.index), unpinned);
          })()}
          onAction={(id) => {
            dialogs.setResultMenu(null);
            void app.editorTabs.resultTabAction(id, resultMenu.tabId, resultMenu.index);
          }}
          onClose={() => dialogs.setResultMenu(null)}
        />
      )}
    </>
  );
}

function tabAction(app: AppContext, id: string, tabId: string | null) {
  const tabs = app.editorTabs;
  const tab = app.workspace.editor.tabs.find((t) => t.id === tabId) ?? null;
  switch (id) {
    case "tab.close":
      if (tabId) void tabs.closeTab(tabId);
      return;
    case "tab.closeOther":
      void tabs.closeTabGroup("other", tabId);
      return;
    case "tab.closeAll":
      void tabs.closeTabGroup("all", tabId);
      return;
    case "tab.closeUnpinned":
      void tabs.closeTabGroup("unpinned", tabId);
      return;
    case "tab.closeLeft":
      void tabs.closeTabGroup("left", tabId);
      return;
    case "tab.closeRight":
      void tabs.closeTabGroup("right", tabId);
      return;
    case "tab.copyPath":
      if (tab?.path) void app.copyText(tab.path);
      return;
    case "tab.save":
    case "tab.saveAs":
      if (tabId) void tabs.saveSqlFile(tabId, id === "tab.saveAs");
      return;
    case "tab.rename":
      if (tab) app.workspace.dialogs.setRenameDialog({ kind: "tab", id: tab.id, current: tab.name });
      return;
    case "tab.duplicate":
    case "tab.independent": {
      const copy = tabDuplicate(id, tab);
      if (copy) app.projectScope.addTab(copy.sql, copy.sourceId, copy.schemaName, copy.independent);
      return;
    }
    case "tab.pin":
      tabs.pinTab(tabId);
      return;
    case "tab.reopen":
      tabs.reopenTab();
  }
}
