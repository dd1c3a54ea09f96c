// The dialogs and menus the editor's and the consoles' controllers keep: the password prompt, the shortcuts popover
// and the editor, tab and result-tab context menus.
import { ContextMenu } from "../commands/menus/ContextMenu";
import { editorContextMenu, editorTabContextMenu, tabDuplicate } from "../editor/editorMenus";
import { resultTabMenu } from "../results/resultTabs";
import type { AppContext } from "../workbench/appContext";
import { ShortcutsPopover } from "./About";
import { runPasswordFlow } from "./passwordFlow";
import { PasswordPrompt } from "./PasswordPrompt";

export function WorkbenchDialogs({ app }: { app: AppContext }) {
  const { dialogs, editor, sources, sessions } = app.workspace;
  const credentials = sources.credentials;
  const profile = (id: string | null | undefined) => sources.profiles.find((source) => source.id === id) ?? null;
  const prompt = sources.sourceCredentials;
  const promptSource = prompt ? profile(prompt.sourceId) : null;
  const contextMenu = dialogs.contextMenu;
  const tabMenu = dialogs.tabMenu;
  const resultMenu = dialogs.resultMenu;
  const menuTab = resultMenu ? editor.tabs.find((tab) => tab.id === resultMenu.tabId) ?? null : null;

  return (
    <>
      {prompt && promptSource && (
        <PasswordPrompt
          sourceName={promptSource.config.name}
          error={prompt.error}
          onCancel={() => {
            sources.update({ sourceCredentials: null });
            // A definition or usages request that waited for the password is dropped with it.
            if (prompt.kind === "definition" || prompt.kind === "usages") app.projectScope.navigation.controller.cancelCatalogRequest();
          }}
          onConnect={(password) =>
            runPasswordFlow(
              {
                store: (source, typed) => credentials.storeCredentials(source, { ...credentials.rememberedCredentials(source), password: typed }),
                config: (source) => credentials.sourceConfig(source, editor.active?.schemaName ?? null),
                prompt: () => sources.latest.current.sourceCredentials,
                setPrompt: (next) => sources.update({ sourceCredentials: next }),
                pendingCatalogRequest: () => app.projectScope.navigation.controller.getState().pendingCatalogRequest,
                retryCatalog: (request, config) => app.projectScope.navigation.controller.retryCatalog(request, config),
                introspect: (sourceId, config) => app.dataSources.introspectSource(sourceId, true, config),
                refreshObject: (table, sourceId, config) => app.dataSources.refreshObject(table, sourceId, config),
                connectAssistant: async (config) => (await app.sqlAssistant.connectAssistantSource(config)).ok,
                managerConnect: (config, sourceId) => app.queryExecution.managerConnect(config, sourceId),
                connected: () => Boolean(app.workspace.sessions.databaseSession.connection),
                connectError: () => sources.latest.current.connectError,
                clearSourceError: (sourceId) =>
                  sources.update((state) => ({ sourceErrors: Object.fromEntries(Object.entries(state.sourceErrors).filter(([id]) => id !== sourceId)) })),
              },
              prompt,
              promptSource,
              password,
            )
          }
        />
      )}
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
