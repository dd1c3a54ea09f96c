// The editor area's chrome: the strip of editor tabs, the editor toolbar and the definition banner.
import { ChevronLeft, ChevronRight, ListChecks, Pin, Plus, Sparkles, Square, TextCursorInput, X } from "lucide-react";
import { useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent, type ReactNode, type WheelEvent } from "react";
import { ActionMenu } from "../ui/menus/ActionMenu";
import type { MenuEntry } from "../ui/menuEntry";
import { DatabaseIcon, QueryConsoleIcon, RunIcon } from "../icons/icons";
import type { RunButtonModel } from "../sql/runButton";
import { isModified, type ClosableTab } from "./tabsModel";

export type StripTab = Pick<ClosableTab, "id" | "name" | "sql" | "savedSql" | "path" | "pinned" | "definition"> & {
  dataSourceId?: string | null;
};

export interface EditorTabStripProps {
  tabs: readonly StripTab[];
  activeId: string | null;
  running(tabId: string): boolean;
  canGoBack: boolean;
  canGoForward: boolean;
  menuEntries: readonly MenuEntry[];
  onBack(): void;
  onForward(): void;
  onSelect(id: string, fromKeyboard: boolean): void;
  onClose(id: string, others: boolean): void;
  onMaximize(): void;
  onTabMenu(x: number, y: number, id: string): void;
  onMenuAction(id: string): void;
  onNewQuery(): void;
}

export function tabTitle(tab: StripTab): string {
  if (tab.definition) return `${tab.name} — DDL source (read-only)`;
  return tab.path ?? `${tab.name}.sql — Query console`;
}

/** Scrolls the list the least that shows the whole of its active tab (its start when the tab is wider than the list). */
export function revealActiveTab(list: HTMLElement) {
  const tab = list.querySelector<HTMLElement>(".query-tab.active");
  if (!tab) return;
  const box = list.getBoundingClientRect();
  const own = tab.getBoundingClientRect();
  if (own.left < box.left || own.width > box.width) list.scrollLeft -= box.left - own.left;
  else if (own.right > box.right) list.scrollLeft += own.right - box.right;
}

export function EditorTabStrip(props: EditorTabStripProps) {
  const { tabs, activeId } = props;
  const list = useRef<HTMLDivElement | null>(null);
  // The active tab stays in sight: when it changes, when tabs come and go, and when the strip's width changes.
  useLayoutEffect(() => {
    if (list.current) revealActiveTab(list.current);
  }, [activeId, tabs.length]);
  useLayoutEffect(() => {
    const element = list.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => revealActiveTab(element));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  // The strip has no scroll bar over its labels; a mouse wheel scrolls it sideways.
  const onWheel = (event: WheelEvent<HTMLDivElement>) => {
    if (Math.abs(event.deltaY) > Math.abs(event.deltaX)) event.currentTarget.scrollLeft += event.deltaY;
  };
  const onKeyDown = (event: KeyboardEvent, index: number) => {
    let to = -1;
    if (event.key === "ArrowRight") to = (index + 1) % tabs.length;
    else if (event.key === "ArrowLeft") to = (index - 1 + tabs.length) % tabs.length;
    else if (event.key === "Home") to = 0;
    else if (event.key === "End") to = tabs.length - 1;
    if (to < 0) return;
    event.preventDefault();
    props.onSelect(tabs[to].id, true);
  };
  return (
    <div className="query-tabs">
      <button type="button" className="icon-button" aria-label="Navigate back" title="Back (Ctrl+[)" disabled={!props.canGoBack} onClick={props.onBack}>
        <ChevronLeft size={14} aria-hidden />
      </button>
      <button type="button" className="icon-button" aria-label="Navigate forward" title="Forward (Ctrl+])" disabled={!props.canGoForward} onClick={props.onForward}>
        <ChevronRight size={14} aria-hidden />
      </button>
      <div role="tablist" aria-label="SQL files" className="query-tab-list" ref={list} onWheel={onWheel}>
        {tabs.map((tab, index) => {
          const selected = tab.id === activeId;
          const running = props.running(tab.id);
          const classes = ["query-tab", selected ? "active" : "", tab.pinned ? "pinned" : ""].filter(Boolean).join(" ");
          const onMouseDown = (event: MouseEvent) => {
            if (event.button !== 1) return;
            event.preventDefault();
            if (!running) props.onClose(tab.id, false);
          };
          return (
            <div
              key={tab.id}
              className={classes}
              onMouseDown={onMouseDown}
              onContextMenu={(event) => {
                event.preventDefault();
                props.onTabMenu(event.clientX, event.clientY, tab.id);
              }}
            >
              <button
                type="button"
                role="tab"
                aria-selected={selected}
                aria-label={`${tab.name}.sql`}
                aria-controls="sql-editor-panel"
                tabIndex={selected ? 0 : -1}
                title={tabTitle(tab)}
                onClick={() => props.onSelect(tab.id, false)}
                onDoubleClick={props.onMaximize}
                onKeyDown={(event) => onKeyDown(event, index)}
              >
                {running ? (
                  <span className="spinner" aria-label="Running" />
                ) : tab.pinned ? (
                  <Pin size={12} aria-label="Pinned tab" />
                ) : tab.dataSourceId ? (
                  <DatabaseIcon aria-hidden />
                ) : (
                  <QueryConsoleIcon aria-hidden />
                )}
                <span className="query-tab-label">
                  {tab.name}
                  <span className="muted">{tab.definition ? " DDL" : ".sql"}</span>
                </span>
                {!tab.definition && isModified(tab) && <span className="unsaved-dot" title="Unsaved changes" />}
              </button>
              <button
                type="button"
                className="query-tab-close icon-button"
                aria-label={`Close ${tab.name}`}
                disabled={running}
                tabIndex={-1}
                onClick={(event) => props.onClose(tab.id, event.altKey)}
              >
                <X size={11} aria-hidden />
              </button>
            </div>
          );
        })}
      </div>
      <ActionMenu label="Editor tab options" entries={props.menuEntries} onAction={props.onMenuAction} />
      <button type="button" className="icon-button" aria-label="New query" title="New query (Ctrl+N)" onClick={props.onNewQuery}>
        <Plus size={14} aria-hidden />
      </button>
    </div>
  );
}

export interface EditorToolbarProps {
  button: RunButtonModel;
  busy: boolean;
  /** A query of this console runs. */
  running: boolean;
  refreshing: boolean;
  /** The document holds something to run. */
  runnable: boolean;
  /** The caret stands in a statement. */
  statementAtCaret: boolean;
  selectors: ReactNode;
  aiStatus: ReactNode;
  assistantDisabled: boolean;
  onRun(): void;
  onChoose(): void;
  onRunAll(): void;
  onExplain(): void;
  onCancel(): void;
  onAssistant(): void;
  onComplete(): void;
}

export function EditorToolbar(props: EditorToolbarProps) {
  const { button, busy, runnable } = props;
  return (
    <div className="editor-toolbar" role="toolbar" aria-label="Editor toolbar">
      <div className="run-actions">
        <button
          type="button"
          className="run-button primary-button"
          title={button.description}
          aria-description={button.description}
          disabled={busy || !runnable || !button.runnable}
          onClick={props.onRun}
        >
          <RunIcon aria-hidden />
          <span className="run-label">{button.label}</span>
          {button.lines && <span className="run-lines">{button.lines}</span>}
        </button>
        <button type="button" className="icon-button" aria-label="Choose statements to execute" disabled={busy || !runnable} onClick={props.onChoose}>
          <ListChecks size={14} aria-hidden />
        </button>
      </div>
      {props.selectors}
      <span className="titlebar-spacer" />
      <button
        type="button"
        className="subtle-button"
        aria-label="Run all statements"
        title="Run all statements (Ctrl+Shift+Return)"
        disabled={props.running || props.refreshing || !runnable}
        onClick={props.onRunAll}
      >
        Run all
      </button>
      <button
        type="button"
        className="subtle-button"
        aria-label="Explain current statement"
        title="Explain without executing (EXPLAIN, no ANALYZE)"
        disabled={props.running || props.refreshing || !runnable || !props.statementAtCaret}
        onClick={props.onExplain}
      >
        Explain
      </button>
      {props.running && (
        <button type="button" className="subtle-button cancel-button" aria-label="Cancel" onClick={props.onCancel}>
          <Square size={11} aria-hidden /> Cancel
        </button>
      )}
      {props.aiStatus}
      <button type="button" className="icon-button" aria-label="Build query with local AI" title="Build query with local AI" disabled={props.assistantDisabled} onClick={props.onAssistant}>
        <Sparkles size={14} aria-hidden />
      </button>
      <button type="button" className="icon-button" aria-label="Autocomplete" title="Autocomplete (Control-Space)" onClick={props.onComplete}>
        <TextCursorInput size={14} aria-hidden />
      </button>
    </div>
  );
}

export function DefinitionBanner({ origin, warnings, loading, onReload }: {
  origin: string;
  warnings: readonly string[];
  loading: boolean;
  onReload(): void;
}) {
  return (
    <div className="definition-source-banner" role="status">
      <strong>DDL source · Read-only</strong>
      <span>{origin === "server" ? "Server-provided definition" : "Generated from PostgreSQL catalogs"}</span>
      <button type="button" className="subtle-button" disabled={loading} onClick={onReload}>
        Reload definition
      </button>
      {warnings.length > 0 && (
        <details>
          <summary>Definition details</summary>
          <ul>
            {warnings.map((warning, index) => (
              <li key={index}>{warning}</li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}

/** Shown while a database object's definition loads (Go to Declaration, Reload definition). */
export function DefinitionLoading() {
  return (
    <div className="definition-loading" role="status">
      <span className="spinner" aria-hidden />
      <span>Loading database definition…</span>
    </div>
  );
}

/** The menu of the editor tab strip. */
export function editorTabOptions(s: {
  hasActive: boolean;
  definition: boolean;
  fileBusy: boolean;
  activeRuns: boolean;
  count: number;
  allPinned: boolean;
  pinned: boolean;
  canReopen: boolean;
}): MenuEntry[] {
  return [
    { id: "file.newQuery", label: "New Query Console" },
    { id: "file.newSession", label: "New Console with Independent Session" },
    { id: "file.openSql", label: "Open SQL File…" },
    { id: "file.saveSql", label: "Save", disabled: !s.hasActive || s.definition || s.fileBusy },
    { id: "file.closeTab", label: "Close Tab", disabled: !s.hasActive || s.activeRuns },
    { id: "file.closeOtherTabs", label: "Close Other Tabs", disabled: s.count < 2 },
    { id: "file.closeAllTabs", label: "Close All Tabs", disabled: s.count === 0 },
    { id: "file.closeUnpinnedTabs", label: "Close All but Pinned", disabled: s.allPinned },
    { id: "file.pinTab", label: "Pin Active Tab", checked: s.pinned, disabled: !s.hasActive },
    { id: "file.reopenTab", label: "Reopen Closed Tab", shortcut: "Ctrl+Shift+T", disabled: !s.canReopen },
  ];
}
