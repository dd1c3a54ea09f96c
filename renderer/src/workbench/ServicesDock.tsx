import { lazy, memo, Suspense, useMemo } from "react";
import { nextFrame } from "./nextFrame";
import { X } from "lucide-react";
import { commands } from "../bridge/commands";
import { ActionMenu } from "../commands/menus/ActionMenu";
import { ServicesIcon } from "../icons/icons";
import { resultCsv } from "../results/drafts";
import { ResultGrid } from "../results/ResultGrid";
import type { StatementResult } from "../results/queryResult";
import { shownResultTitle } from "../results/resultTabs";
import { ResultsPanel } from "../services/ResultsPanel";
import { ServicesTree } from "../services/ServicesTree";
import { parsePlan } from "../sql/plan";
import type { CommandResult } from "../bridge/callCommand";
import type { ServerActivityReply } from "../services/ServerActivity";
import type { ServiceEntry } from "../services/servicesModel";
import { tabSessionId } from "../sessions/sessionController";
import type { AppContext } from "./appContext";
import { useLatestMethods, useSameList } from "./latest";

// The tree and the dock's menu render only when what they show changes, not on every key typed in the editor.
const Tree = memo(ServicesTree);
const OptionsMenu = memo(ActionMenu);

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
  const busy = app.busy || session.busy || actions.gridBusy;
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

  const renderStatement = (statement: StatementResult, index: number) =>
    active && isPlanResult(statement) ? (
      <Suspense fallback={<p role="status">Loading the plan view…</p>}>
        <QueryPlanView
          key={`${active.id}:${index}:${resultKey(statement)}`}
          value={statement}
          query={active.resultSql ?? null}
          baseline={results.planBaseline}
          onBaselineChange={results.setPlanBaseline}
        />
      </Suspense>
    ) : active ? (
      <ResultGrid
        tabId={active.id}
        index={index}
        statement={statement}
        resultId={active.resultIds?.[index] ?? null}
        session={session}
        actions={actions}
        viewStates={results.gridSessions}
        schema={app.workspace.sources.selectedMetadata ?? null}
        defaultPageSize={preferences.preferences.defaultPageSize}
        rowHeight={preferences.preferences.density === "comfortable" ? COMFORTABLE_ROW : COMPACT_ROW}
        disabled={busy || !session.connection}
        copyText={app.copyText}
        readText={app.readText}
        navigateRelated={async (request) => app.queryExecution.navigateRelated(active.id, statement, request)}
      />
    ) : null;

  const visibleResults = active?.result
    ? active.result.statements.map((statement, index) => ({ statement, index })).filter(({ index }) => !(active.hiddenResults ?? []).includes(index))
    : [];
  const titles: Record<number, string> = {};
  for (const { statement, index } of visibleResults) titles[index] = active ? shownResultTitle(active, statement, index) : "";
  const monitor = app.workspace.tools.serverMonitor;
  const showMonitor = Boolean(monitor) && results.showMonitor;
  const coldRecipe = results.selectedColdRecipe ?? null;
  const restoreErrors = (active?.restoreErrors ?? {}) as Record<string, unknown>;
  const coldError = coldRecipe ? restoreErrors[coldRecipe.id] : null;

  return (
    <>
      {visible && <div className="panel-divider results-divider" {...layout.divider("editor")} />}
      <section className="services-dock" id="workspace-services" aria-label="Services" hidden={!visible}>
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
                  app.databaseTools.withToolSource(monitor.sourceId, (config) => commands.serverActivity(config), monitor, signal) as Promise<
                    CommandResult<ServerActivityReply>
                  >
                }
                onSignal={(request, signal) =>
                  app.databaseTools.withToolSource(
                    monitor.sourceId,
                    (config) => commands.signalServerBackend(config, { pid: request.pid, terminate: request.terminate }),
                    monitor,
                    signal,
                  ) as Promise<CommandResult<ServerActivityReply>>
                }
                onClose={() => app.databaseTools.closeServerMonitor()}
              />
            </Suspense>
          ) : active ? (
            <ResultsPanel
              tabId={active.id}
              result={active.result ?? null}
              error={active.error ?? null}
              lastRunSql={active.resultSql ?? null}
              items={visibleResults}
              titles={titles}
              pinned={active.pinnedResults ?? []}
              resultIds={active.resultIds ?? {}}
              retained={active.retainedResults ?? []}
              selected={results.statementIndex}
              output={results.serviceOutput}
              running={sessions.tabRunning(active) && tabSessionId(active) === session.id}
              busy={busy}
              hasSource={Boolean(active.dataSourceId)}
              canRunFirstQuery={!busy && !active.definition && active.sql.trim() !== ""}
              coldRecipe={coldRecipe ? { recipe: coldRecipe, error: typeof coldError === "string" && coldError ? coldError : null } : null}
              renderStatement={renderStatement}
              onSelect={(index) => actions.selectResult(active.id, index)}
              onCloseResult={(index) => void app.editorTabs.resultTabAction("result.close", active.id, index)}
              onResultMenu={(x, y, index) => dialogs.setResultMenu({ x, y, tabId: active.id, index })}
              onExportCsv={(statement) =>
                void commands.exportCsv(resultCsv(statement)).then((reply) => {
                  if (!reply.ok) dialogs.setStatusError(reply.error.message);
                })
              }
              onRunFirstQuery={() => app.queryActions.run("statement")}
              onAddDataSource={() => app.command("file.newConnection", false)}
              onLoadPinned={(recipeId) => void actions.loadPinnedResult(active.id, recipeId)}
              onOpenOriginalSql={(recipe) => app.projectScope.addTab(recipe.originalSql || recipe.sql, recipe.sourceId ?? null, recipe.schemaName ?? null)}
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
      </section>
    </>
  );
}
