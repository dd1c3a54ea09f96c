import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from "react";
import { afterPaint, nextFrame } from "../common/nextFrame";
import { X } from "lucide-react";
import { commands } from "../api/commands";
import { ActionMenu } from "../ui/menus/ActionMenu";
import { ServicesIcon } from "../icons/icons";
import { sourceIdentityKey } from "../records/connectionTarget";
import { resultCsv } from "../records/drafts";
import { ResultGrid } from "../results/ResultGrid";
import type { PinnedResultRecipe, StatementResult } from "../records/queryResult";
import { pinnedPlaceholder } from "../results/resultSetModel";
import { shownResultTitle } from "../results/resultTabs";
import { ResultsPanel } from "../services/ResultsPanel";
import { ServicesTree } from "../services/ServicesTree";
import { parsePlan } from "../sql/plan";
import type { ServiceEntry } from "../services/servicesModel";
import { tabSessionId } from "../records/tabState";
import type { AppContext } from "./appContext";
import { paneView, useLatestMethods, useSameList } from "../common/latest";

// The tree and the dock's menu render only when what they show changes, not on every key typed in the editor.
export const Tree = paneView("ServicesTree", ServicesTree);
export const Results = paneView("ResultsPanel", ResultsPanel);
const NONE: readonly number[] = [];
const NO_IDS: Record<number, string> = {};
const OptionsMenu = paneView("ServicesOptions", ActionMenu);

const ServerActivity = lazy(() => import("../services/ServerActivity").then((module) => ({ default: module.ServerActivity })));
const QueryPlanView = lazy(() => import("../plan/QueryPlanView").then((module) => ({ default: module.QueryPlanView })));

/** A result that is not editable and reads as an EXPLAIN (FORMAT JSON) plan. */
const isPlanResult = (statement: StatementResult) => !statement.edit && parsePlan(statement) !== undefined;

// Each statement result object gets its own number, so a new result starts a fresh plan view.
const resultKeys = new WeakMap<object, number>();
let nextResultKey = 0;
const resultKey = (statement: StatementResult) => {
  if (!resultKeys.has(statement)) resultKeys.set(statement, ++nextResultKey);
  return resultKeys.get(statement);
};
const COMFORTABLE_ROW = 32;
const COMPACT_ROW = 27;

function serviceEntries(app: AppContext): ServiceEntry[] {
  const { editor, sources, sessions } = app.workspace;
  return editor.tabs
    .filter((tab) => tab.result || tab.error || sessions.tabRunning(tab))
    .map((tab) => {
      const source = sources.profiles.find((p) => p.id === tab.dataSourceId) ?? null;
      const running = sessions.tabRunning(tab);
      return {
        id: tab.id,
        name: tab.name,
        sourceId: source?.id ?? null,
        sourceName: source?.config.name ?? "No data source",
        duration: running || tab.error ? null : tab.result?.durationMs ?? null,
        running,
        error: Boolean(tab.error),
      };
    });
}

/** The Services dock: heading, the Services tree and the results panel of the active console. */
export function ServicesDock({ app }: { app: AppContext }) {
  const { layout } = app.workspace.layout;
  const { editor, results, sessions, dialogs, preferences, jobs } = app.workspace;
  const visible = layout.resultsVisible;
  const active = editor.active;
  const session = sessions.databaseSession;
  const actions = app.resultActions;
  const busy = app.busy || session.busy || app.workspace.results.gridBusy;
  const projectId = app.projectScope.workspace?.activeProjectId ?? "default";
  const entries = useSameList(serviceEntries(app));
  const queryRunning = [...sessions.databaseSessions.sessions.values()].some((s) => s.running !== null);
  const treeActions = useLatestMethods({
    onSelectConsole: (tabId: string) => app.editorTabs.selectTab(tabId),
    onStop: () => void app.queryExecution.cancel(),
    onNewConsole: () => app.command("file.newQuery", false),
  });
  const optionEntries = useMemo(
    () => [
      { id: "view.toggleServiceTree", label: "Show Services Tree", checked: layout.servicesTreeVisible },
      { id: "view.autoResults", label: "Show automatically for query results", checked: layout.resultsOverride === null },
      { id: "view.toggleResults", label: "Hide Services" },
    ],
    [layout.servicesTreeVisible, layout.resultsOverride],
  );
  const { command } = app;
  const onOption = useMemo(() => (id: string) => command(id, true), [command]);

  // A dock hidden when the window opens fills in after the window's first frame, which cannot show it; one shown
  // before then fills in at once.
  const [filled, setFilled] = useState(visible);
  useEffect(() => (filled ? undefined : afterPaint(() => setFilled(true))), [filled]);

  // Every value the grid or plan view reads; the session and the grid view states change in place, their
  // revisions say when.
  const activeId = active?.id ?? null;
  const resultSql = active?.resultSql ?? null;
  const activeResultIds = active?.resultIds;
  const { planBaseline, setPlanBaseline, gridSessions, gridRevision } = results;
  const schema = app.workspace.sources.selectedMetadata ?? null;
  const { defaultPageSize, density } = preferences.preferences;
  const { copyText, readText, queryExecution } = app;
  const sessionRevision = sessions.sessionRevision;
  const renderStatement = useCallback(
    (statement: StatementResult, index: number) =>
      activeId === null ? null : isPlanResult(statement) ? (
        <Suspense fallback={<p role="status">Loading the plan view…</p>}>
          <QueryPlanView
            key={`${activeId}:${index}:${resultKey(statement)}`}
            value={statement}
            query={resultSql}
            baseline={planBaseline}
            onBaselineChange={setPlanBaseline}
          />
        </Suspense>
      ) : (
        <ResultGrid
          tabId={activeId}
          index={index}
          statement={statement}
          resultId={activeResultIds?.[index] ?? null}
          session={session}
          actions={actions}
          viewStates={gridSessions}
          schema={schema}
          defaultPageSize={defaultPageSize}
          rowHeight={density === "comfortable" ? COMFORTABLE_ROW : COMPACT_ROW}
          disabled={busy || !session.connection}
          copyText={copyText}
          readText={readText}
          navigateRelated={async (request) => queryExecution.navigateRelated(activeId, statement, request)}
        />
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [activeId, resultSql, activeResultIds, planBaseline, setPlanBaseline, session, sessionRevision, actions, gridSessions,
      gridRevision, schema, defaultPageSize, density, busy, copyText, readText, queryExecution],
  );

  const activeResult = active?.result;
  const hiddenResults = active?.hiddenResults;
  const visibleResults = useMemo(
    () =>
      activeResult
        ? activeResult.statements.map((statement, index) => ({ statement, index })).filter(({ index }) => !(hiddenResults ?? []).includes(index))
        : [],
    [activeResult, hiddenResults],
  );
  const resultTitles = active?.resultTitles;
  const resultCaptions = active?.resultCaptions;
  const titles = useMemo(() => {
    const shown: Record<number, string> = {};
    for (const { statement, index } of visibleResults) shown[index] = shownResultTitle({ resultTitles, resultCaptions }, statement, index);
    return shown;
  }, [visibleResults, resultTitles, resultCaptions]);
  const monitor = app.workspace.tools.serverMonitor;
  const showMonitor = Boolean(monitor) && results.showMonitor;
  const coldRecipe = results.selectedColdRecipe ?? null;
  // A failed restore is kept under its result's index.
  const coldIndex = results.selectedResult?.index;
  const coldError = (coldRecipe && coldIndex !== undefined ? active?.restoreErrors?.[coldIndex]?.message : null) || null;
  const { profiles } = app.workspace.sources;
  const cold = useMemo(() => {
    if (!coldRecipe) return null;
    const identity = (sourceId: string) => sourceIdentityKey(profiles, sourceId);
    return { recipe: coldRecipe, ...pinnedPlaceholder(coldRecipe, coldError, identity) };
  }, [coldRecipe, coldError, profiles]);
  const panelActions = useLatestMethods({
    onSelect: (index: number | null) => active && actions.selectResult(active.id, index),
    onCloseResult: (index: number) => active && void app.editorTabs.resultTabAction("result.close", active.id, index),
    onResultMenu: (x: number, y: number, index: number) => active && dialogs.setResultMenu({ x, y, tabId: active.id, index }),
    onExportCsv: (statement: StatementResult) =>
      void commands.exportCsv(resultCsv(statement)).then((reply) => {
        if (!reply.ok) dialogs.setStatusError(reply.error.message);
      }),
    onRunFirstQuery: () => app.queryActions.run("statement"),
    onAddDataSource: () => app.command("file.newConnection", false),
    onLoadPinned: (recipeId: string) => active && void actions.loadPinnedResult(active.id, recipeId),
    onOpenOriginalSql: (recipe: PinnedResultRecipe) =>
      app.projectScope.addTab(recipe.originalSql || recipe.sql, recipe.sourceId ?? null, recipe.schemaName ?? null),
  });

  return (
    <>
      {visible && <div className="panel-divider results-divider" {...layout.divider("editor")} />}
      <section className="services-dock" id="workspace-services" aria-label="Services" hidden={!visible}>
        {(filled || visible) && (
          <>
            <div className="services-heading">
              <ServicesIcon aria-hidden />
              <span>Services</span>
              {monitor && (
                <div className="services-view-switch" role="group" aria-label="Services view">
                  <button type="button" className="subtle-button" aria-pressed={!showMonitor} onClick={() => results.setShowMonitor(false)}>
                    Query results
                  </button>
                  <button type="button" className="subtle-button" aria-pressed={showMonitor} onClick={() => results.setShowMonitor(true)}>
                    Server activity
                  </button>
                </div>
              )}
              <span className="titlebar-spacer" />
              <OptionsMenu label="Services view options" entries={optionEntries} onAction={onOption} />
              <button
                type="button"
                className="icon-button"
                aria-label="Hide Services"
                aria-expanded="true"
                aria-controls="workspace-services"
                onClick={() => {
                  layout.chooseServicesVisibility(false, projectId);
                  nextFrame(() => document.querySelector<HTMLElement>(".services-toggle")?.focus());
                }}
              >
                <X size={14} aria-hidden />
              </button>
            </div>
            <div className="services-body">
              {layout.servicesTreeVisible && (
                <>
                  <aside className="services-tree-panel" aria-label="Database services" style={{ width: layout.sizes.services }} key={projectId}>
                    <Tree
                      entries={entries}
                      activeTabId={active?.id ?? null}
                      queryRunning={queryRunning}
                      registry={jobs.activity}
                      activityViewRequest={jobs.activityViewRequest}
                      {...treeActions}
                    />
                  </aside>
                  <div className="panel-divider services-tree-divider" {...layout.divider("services")} />
                </>
              )}
              {showMonitor && monitor ? (
                <Suspense fallback={<p role="status">Loading server activity…</p>}>
                  <ServerActivity
                    key={`${monitor.sourceId}:${monitor.generation}:${monitor.identity}`}
                    visible={visible && showMonitor}
                    sourceName={monitor.name}
                    readOnly={monitor.readOnly}
                    onLoad={(signal) =>
                      app.databaseTools.withToolSource(monitor.sourceId, (config) => commands.serverActivity(config), monitor, signal)
                    }
                    onSignal={(request, signal) =>
                      app.databaseTools.withToolSource(
                        monitor.sourceId,
                        (config) => commands.signalServerBackend(config, { pid: request.pid, terminate: request.terminate }),
                        monitor,
                        signal,
                      )
                    }
                    onClose={() => app.databaseTools.closeServerMonitor()}
                  />
                </Suspense>
              ) : active ? (
                <Results
                  tabId={active.id}
                  result={active.result ?? null}
                  error={active.error ?? null}
                  lastRunSql={active.resultSql ?? null}
                  items={visibleResults}
                  titles={titles}
                  pinned={active.pinnedResults ?? NONE}
                  resultIds={active.resultIds ?? NO_IDS}
                  retained={active.retainedResults ?? NONE}
                  selected={results.statementIndex}
                  output={results.serviceOutput}
                  running={sessions.tabRunning(active) && tabSessionId(active) === session.id}
                  busy={busy}
                  hasSource={Boolean(active.dataSourceId)}
                  canRunFirstQuery={!busy && !active.definition && active.sql.trim() !== ""}
                  coldRecipe={cold}
                  renderStatement={renderStatement}
                  {...panelActions}
                />
              ) : (
                <section className="results-panel">
                  <div className="empty-state">
                    <p>No query console selected.</p>
                    <button type="button" className="subtle-button" onClick={() => app.command("file.newQuery", false)}>
                      New Query Console
                    </button>
                  </div>
                </section>
              )}
            </div>
          </>
        )}
      </section>
    </>
  );
}
