// The window's navigation controller bound to its state groups; the editor's and the data-source
// controller's parts are late-bound, since those controllers are made after it.
import { useRef, useState, useSyncExternalStore } from "react";
import type { AppErrorRecord } from "../bridge/callCommand";
import { commands } from "../api/commands";
import { connectionTargetKey } from "../records/connectionTarget";
import { connectionErrorText, isBlockingImportedSource } from "../records/connectionSettings";
import type { ImportedSource } from "../records/sourceRecords";
import { SESSION_SOURCE_ID } from "../explorer/sources";
import type { SchemaInfo } from "../sql/catalog";
import type { SqlSymbol } from "../sql/symbolRecords";
import type { SymbolPopupMode } from "../navigation/popupText";
import type { WindowState, WorkspaceTab } from "./windowState";
import { newConsoleTab } from "../records/tabState";
import { NavigationController, type NavigationHost } from "../navigation/navigationController";

/** What the controllers made later in the render give the navigation controller. */
export interface NavigationBindings {
  /** The active editor's selection. */
  editorSelection(): { from: number; to: number };
  /** The symbols at the active editor's caret (inside a definition tab, its declaration there). */
  symbolsAtCaret(): SqlSymbol[];
  /** Forgets the stored editor view of a tab that was replaced. */
  dropEditorState(tabId: string): void;
  /** Puts a tab in front the way the tab strip does, with its own result view. */
  selectTab(tabId: string): void;
  reviewSourceSettings(source: ImportedSource, pending: { sourceId: string; kind: "definition" | "usages" }): void;
  navigationFailure(error: AppErrorRecord, source: ImportedSource, kind: "definition" | "usages"): void;
}

const UNBOUND: NavigationBindings = {
  editorSelection: () => ({ from: 0, to: 0 }),
  symbolsAtCaret: () => [],
  dropEditorState: () => undefined,
  selectTab: () => undefined,
  reviewSourceSettings: () => undefined,
  navigationFailure: () => undefined,
};

/** A cached catalog read under the tab's schema. */
function withSchema(schema: SchemaInfo | undefined, schemaName: string | null | undefined): SchemaInfo | null {
  if (!schema) return null;
  return schemaName ? { ...schema, searchPath: [schemaName] } : schema;
}

export function useNavigation(workspace: WindowState, projectId: () => string | null) {
  const latest = useRef(workspace);
  latest.current = workspace;
  const bindings = useRef<NavigationBindings>(UNBOUND);
  const projectOf = useRef(projectId);
  projectOf.current = projectId;

  const [controller] = useState(() => {
    const profile = (id: string | null | undefined) => (id ? latest.current.sources.latest.current.profiles.find((source) => source.id === id) ?? null : null);
    const host: NavigationHost<WorkspaceTab> = {
      commands,
      world: () => {
        const { editor, projects } = latest.current;
        const tabs = editor.tabsRef.current;
        return {
          closing: projects.closingRef.current,
          generation: projects.projectGeneration.current,
          activeTabId: editor.currentId.current ?? tabs[0]?.id ?? null,
          tabs,
          sourceTarget: (id) => {
            const source = profile(id);
            return source ? connectionTargetKey(source.config) : "";
          },
        };
      },
      projectId: () => projectOf.current(),
      interaction: () => latest.current.layout.navigationInteraction.current,
      tabs: () => latest.current.editor.tabsRef.current,
      activate: (tabId) => bindings.current.selectTab(tabId),
      publishTabs: (change) => latest.current.editor.publishTabs((tabs) => change(tabs)),
      dropEditorState: (tabId) => bindings.current.dropEditorState(tabId),
      newTabId: () => crypto.randomUUID(),
      fileTab: (file) => {
        const { editor } = latest.current;
        const tab: WorkspaceTab = {
          ...newConsoleTab(editor.nextTabNumber.current, file.sql),
          name: file.name,
          path: file.path,
          dataSourceId: file.dataSourceId,
          schemaName: file.schemaName,
        };
        editor.nextTabNumber.current += 1;
        return tab;
      },
      asTab: (tab) => tab as WorkspaceTab,
      editorSelection: () => bindings.current.editorSelection(),
      source: (id) => profile(id),
      catalogFor: (sourceId, schemaName) => withSchema(latest.current.sources.schemaCacheRef.current[sourceId ?? ""]?.schema, schemaName),
      consoleExplorerSource: () => {
        const { sessions } = latest.current;
        if (!sessions.connection) return null;
        return sessions.profileId ?? SESSION_SOURCE_ID;
      },
      isBlocking: (source) => isBlockingImportedSource(source as ImportedSource),
      reviewSourceSettings: (source, pending) => bindings.current.reviewSourceSettings(source as ImportedSource, pending),
      ensureCredentials: (source) => latest.current.sources.credentials.ensureCredentials(source as ImportedSource),
      sourceConfig: (source, schemaName) => latest.current.sources.credentials.sourceConfig(source as ImportedSource, schemaName),
      navigationFailure: (error, source, kind) => bindings.current.navigationFailure(error, source as ImportedSource, kind),
      connectionErrorText: (error, source) => connectionErrorText(error, (source as ImportedSource).config),
      setStatusError: (text) => latest.current.dialogs.setStatusError(text),
      revealExplorer: () => latest.current.layout.revealSidebar("database"),
    };
    return new NavigationController(host);
  });
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  /** The editor command: only from inside the SQL editor. */
  const showSqlSymbol = (mode: SymbolPopupMode, selectIn: boolean, element: Element | null) => {
    if (!latest.current.editor.active || !element?.closest(".cm-editor")) return;
    controller.showSqlSymbol(mode, selectIn, bindings.current.symbolsAtCaret());
  };
  return { controller, state, bindings, showSqlSymbol };
}

export type Navigation = ReturnType<typeof useNavigation>;
