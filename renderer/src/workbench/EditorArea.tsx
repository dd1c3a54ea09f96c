import { useCallback, useEffect, useMemo } from "react";
import { connectionIdentityKey } from "../records/connectionTarget";
import { learningHash } from "../editor/completionLearning";
import { DefinitionBanner, DefinitionLoading, EditorTabStrip, EditorToolbar, editorTabOptions } from "../editor/EditorChrome";
import { editorModule, LazySqlEditor } from "../editor/LazySqlEditor";
import { useLazyModule } from "../common/lazyModule";
import { sameView, type EditorViewState } from "../records/editorView";
import { useRunHint } from "../editor/useRunHint";
import { renderFault } from "../testing/faults";
import { ConsoleSelectorsHost } from "./ConsoleSelectorsHost";
import type { AppContext } from "./appContext";
import { AiInlineStatus } from "./AiInlineStatus";

interface DefinitionRecord {
  origin?: string;
  warnings?: string[];
}

/** The editor column: the tab strip, the toolbar and the SQL editor of the active tab. */
export function EditorArea({ app }: { app: AppContext }) {
  renderFault("workbench");
  const { editor, sessions, sources, dialogs, preferences, projects } = app.workspace;
  const active = editor.active;
  const session = sessions.databaseSession;
  const navigation = app.projectScope.navigation.state;
  // The run button reads the editor, which comes from its own chunk after the first render.
  const editorReady = useLazyModule(editorModule, { ask: false }) !== null;
  const hint = useRunHint(editor.editor, active, editor.cursor, preferences.preferences.executionBehavior, editorReady);

  const onChange = useCallback(
    (text: string, id: string) => {
      if (app.projectScope.projects.locked) return;
      editor.publishTabs((tabs) => tabs.map((tab) => (tab.id === id && !tab.definition ? { ...tab, sql: text } : tab)));
    },
    [editor, app.projectScope.projects],
  );
  const onViewChange = useCallback(
    (view: EditorViewState, id: string) => {
      if (projects.closingRef.current || app.projectScope.projects.locked) return;
      const tab = editor.tabsRef.current.find((t) => t.id === id);
      if (!tab || sameView(tab.editorView, view)) return;
      editor.publishTabs((tabs) => tabs.map((t) => (t.id === id ? { ...t, editorView: view } : t)));
    },
    [editor, projects.closingRef, app.projectScope.projects],
  );
  const onCursor = useCallback((line: number, column: number, selected: boolean) => editor.setCursor({ line, column, selected }), [editor]);
  // Learned picks are kept apart per project and database target.
  const learningClient = app.workspace.assistant.completionLearning;
  const projectId = app.projectScope.workspace?.activeProjectId ?? "default";
  const sourceId = sources.selectedSourceId ?? null;
  const config = sources.selectedConnectionConfig;
  const identity = config ? connectionIdentityKey(config) : "offline";
  const learning = useMemo(
    () => learningClient.scope(learningHash([projectId, sourceId, identity])),
    [learningClient, projectId, sourceId, identity],
  );

  // A tab chosen from the keyboard keeps the focus on the strip, after the new tab's editor has mounted (and taken it).
  const activeId = active?.id ?? null;
  useEffect(() => {
    if (activeId === null || editor.keyboardQueryTab.current !== activeId) return;
    editor.keyboardQueryTab.current = null;
    document.querySelector<HTMLElement>('.query-tab-list [role="tab"][aria-selected="true"]')?.focus();
  }, [activeId, editor.keyboardQueryTab]);

  if (!active) {
    return (
      <section className="empty-editor-workspace editor-empty" aria-label="No open query files">
        <h2>No query files open</h2>
        <p>Open a SQL file or create a query to continue.</p>
        <div className="dialog-actions">
          <button type="button" className="subtle-button" onClick={() => app.command("file.openSql", false)}>
            Open SQL File…
          </button>
          <button type="button" className="primary-button" onClick={() => app.command("file.newQuery", false)}>
            New Query
          </button>
        </div>
        <p className="note">
          <kbd>Ctrl+N</kbd> New query <kbd>Ctrl+O</kbd> Open SQL file
        </p>
      </section>
    );
  }

  const definition = active.definition as DefinitionRecord | undefined;
  const running = sessions.tabRunning(active);
  const busy = app.busy || session.busy;
  const catalog = sources.selectedMetadata ?? null;
  const tabs = editor.tabs;

  return (
    <div className="editor-area">
      <EditorTabStrip
        tabs={tabs}
        activeId={active.id}
        running={(id) => {
          const tab = tabs.find((t) => t.id === id);
          return Boolean(tab && sessions.tabRunning(tab));
        }}
        canGoBack={navigation.history.back.length > 0}
        canGoForward={navigation.history.forward.length > 0}
        menuEntries={editorTabOptions({
          hasActive: true,
          definition: Boolean(definition),
          fileBusy: editor.fileBusy,
          activeRuns: running,
          count: tabs.length,
          allPinned: tabs.every((tab) => tab.pinned),
          pinned: Boolean(active.pinned),
          canReopen: editor.closedTabs.length > 0,
        })}
        onBack={() => app.command("navigate.back", false)}
        onForward={() => app.command("navigate.forward", false)}
        onSelect={(id, fromKeyboard) => app.editorTabs.selectTab(id, false, fromKeyboard)}
        onClose={(id, others) => void (others ? app.editorTabs.closeTabGroup("other", id) : app.editorTabs.closeTab(id))}
        onMaximize={() => app.command("view.maximizeEditor", false)}
        onTabMenu={(x, y, tabId) => dialogs.setTabMenu({ x, y, tabId })}
        onMenuAction={(id) => app.command(id, true)}
        onNewQuery={() => app.command("file.newQuery", false)}
      />
      <EditorToolbar
        button={{ label: hint.runLabel, lines: hint.targetLines, description: hint.runDescription, runnable: hint.runnable }}
        busy={busy}
        running={running}
        refreshing={session.refreshing}
        runnable={hint.hasRunnableDocument}
        statementAtCaret={hint.statementAtCaret}
        selectors={<ConsoleSelectorsHost app={app} />}
        aiStatus={<AiInlineStatus app={app} />}
        assistantDisabled={app.projectScope.projectBusy}
        onRun={() => app.queryActions.run("statement")}
        onChoose={() => app.queryActions.chooseExecution()}
        onRunAll={() => app.queryActions.run("all")}
        onExplain={() => app.queryActions.explain(false)}
        onCancel={() => void app.queryExecution.cancel()}
        onAssistant={() => app.command("query.assistant", false)}
        onComplete={() => editor.editor.current?.complete(false)}
      />
      {definition && (
        <DefinitionBanner
          origin={definition.origin ?? ""}
          warnings={definition.warnings ?? []}
          loading={navigation.definitionLoading}
          onReload={() => void app.projectScope.navigation.controller.reloadDefinition()}
        />
      )}
      {navigation.definitionLoading && <DefinitionLoading />}
      <section
        className="editor-panel"
        id="sql-editor-panel"
        role="tabpanel"
        aria-label={`${active.name}.sql`}
        tabIndex={-1}
        onFocus={(event) => {
          if (event.target === event.currentTarget) editor.editor.current?.focus();
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          dialogs.setContextMenu({ kind: "editor", x: event.clientX, y: event.clientY });
        }}
      >
        <LazySqlEditor
          key={active.id}
          ref={editor.editor}
          sessionId={active.id}
          value={active.sql}
          initialView={active.editorView}
          states={editor.editorStates}
          schema={catalog}
          learning={learning}
          readOnly={Boolean(definition)}
          onChange={onChange}
          onError={dialogs.setStatusError}
          onCursor={onCursor}
          onViewChange={onViewChange}
          selectionRequest={navigation.editorSelection?.tabId === active.id ? navigation.editorSelection : null}
          inlineCompletion={app.sqlAssistant.inlineCompletion}
        />
        {!catalog && (
          <p className="editor-help note">
            <kbd>Ctrl Space</kbd> SQL completion is ready. Connect a data source to include tables and columns.
          </p>
        )}
      </section>
    </div>
  );
}
