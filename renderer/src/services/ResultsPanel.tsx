// The results panel of the active console: the result tabs, the selected result, and the output log.
import type { ReactNode } from "react";
import type { AppErrorRecord } from "../bridge/callCommand";
import type { PinnedResultRecipe, QueryResult, StatementResult } from "../records/queryResult";
import type { PinnedPlaceholder } from "../results/resultSetModel";
import { ResultTabStrip, resultTabId, type ResultTabItem } from "../results/ResultTabStrip";
import { ErrorBox } from "./ErrorBox";
import { durationText, outputLine, successLines } from "./servicesModel";

export interface ResultsPanelProps {
  tabId: string;
  result: QueryResult | null;
  error: AppErrorRecord | null;
  /** The SQL of the last run, or null before the first. */
  lastRunSql: string | null;
  items: readonly ResultTabItem[];
  titles: Record<number, string>;
  pinned: readonly number[];
  resultIds: Record<number, string>;
  /** Indexes carried over from an earlier run. */
  retained: readonly number[];
  selected: number | null;
  output: boolean;
  running: boolean;
  busy: boolean;
  hasSource: boolean;
  canRunFirstQuery: boolean;
  coldRecipe: ({ recipe: PinnedResultRecipe } & PinnedPlaceholder) | null;
  /** The grid or plan view of a statement with columns; keyed by the caller per result. */
  renderStatement(statement: StatementResult, index: number): ReactNode;
  onSelect(index: number | null): void;
  onCloseResult(index: number): void;
  onResultMenu(x: number, y: number, index: number): void;
  onExportCsv(statement: StatementResult): void;
  onRunFirstQuery(): void;
  onAddDataSource(): void;
  onLoadPinned(recipeId: string): void;
  onOpenOriginalSql(recipe: PinnedResultRecipe): void;
}

function Running() {
  return (
    <div className="running-state" role="status">
      <span className="spinner" aria-hidden />
      <p>Running your query…</p>
      <p className="note">You can cancel it from the editor toolbar.</p>
    </div>
  );
}

function Notices({ notices }: { notices: readonly string[] }) {
  if (notices.length === 0) return null;
  return (
    <details className="result-notices">
      <summary>
        {notices.length} database {notices.length === 1 ? "notice" : "notices"}
      </summary>
      <ul>
        {notices.map((notice, index) => (
          <li key={index}>{notice}</li>
        ))}
      </ul>
    </details>
  );
}

function Success({ statement }: { statement: StatementResult }) {
  const [heading, rows] = successLines(statement.command, statement.rowCount, statement.truncated);
  return (
    <div className="result-success" role="status">
      <h3>{heading}</h3>
      <p>{rows}</p>
    </div>
  );
}

function SelectedResult(props: ResultsPanelProps & { statement: StatementResult | null; index: number | null }) {
  const { statement, index, running, coldRecipe, error, busy } = props;
  if (running) return <Running />;
  if (coldRecipe) {
    const { recipe } = coldRecipe;
    return (
      <div className="pinned-placeholder">
        <h3>Pinned result</h3>
        <p>{coldRecipe.message}</p>
        <pre>{recipe.originalSql || recipe.sql}</pre>
        <div className="dialog-actions">
          <button type="button" className="primary-button" disabled={busy || !coldRecipe.loadable} onClick={() => props.onLoadPinned(recipe.id)}>
            Load Result
          </button>
          <button type="button" className="subtle-button" disabled={busy} onClick={() => props.onOpenOriginalSql(recipe)}>
            Open Original SQL
          </button>
        </div>
      </div>
    );
  }
  if (error && index !== null && !props.retained.includes(index)) return <ErrorBox error={error} form="panel" />;
  if (!statement || index === null) {
    return (
      <div className="empty-state">
        <h3>No results</h3>
        <p>Run a query to explore the results here.</p>
        <p className="note">Ctrl Return runs the statement at the cursor. Select SQL to run a selection.</p>
      </div>
    );
  }
  return statement.columns.length > 0 ? <>{props.renderStatement(statement, index)}</> : <Success statement={statement} />;
}

function OutputLog(props: ResultsPanelProps) {
  const { result, error, lastRunSql, running, retained, tabId, hasSource } = props;
  const fresh = (result?.statements ?? []).map((statement, index) => ({ statement, index })).filter(({ index }) => !retained.includes(index));
  const empty = !result && !error && !running && lastRunSql === null;
  return (
    <div
      className="services-output"
      id={`query-output-${tabId}`}
      role="tabpanel"
      aria-labelledby={resultTabId(tabId, null)}
    >
      <div role="log" aria-label="Query output log">
        {empty ? (
          <div className="empty-state">
            <h3>Ready for your first query</h3>
            <p>{hasSource ? "Run SQL to see results, timing and database messages here." : "Connect a PostgreSQL database, then run SQL to see your results here."}</p>
            {hasSource ? (
              <button type="button" className="primary-button" disabled={!props.canRunFirstQuery} onClick={props.onRunFirstQuery}>
                Run first query
              </button>
            ) : (
              <button type="button" className="primary-button" onClick={props.onAddDataSource}>
                Add data source
              </button>
            )}
            <p className="note">
              <kbd>Ctrl Return</kbd> Run statement
            </p>
          </div>
        ) : (
          <>
            {lastRunSql !== null && <pre className="output-sql">{lastRunSql}</pre>}
            {running ? (
              <Running />
            ) : error ? (
              <ErrorBox error={error} form="output" />
            ) : (
              <>
                {fresh.map(({ statement, index }) => (
                  <p key={index} className="output-line">
                    {outputLine(statement.command, statement.rowCount, Boolean(statement.page))}
                  </p>
                ))}
                {lastRunSql !== null && result && <p className="output-line">Completed in {durationText(result.durationMs)}</p>}
                {(result?.notices ?? []).map((notice, index) => (
                  <p key={`notice-${index}`} className="output-notice">
                    {notice}
                  </p>
                ))}
              </>
            )}
          </>
        )}
      </div>
    </div>
  );
}

export function ResultsPanel(props: ResultsPanelProps) {
  const { tabId, result, items, selected, output, running, error, retained } = props;
  const shownIndex = output ? null : items.some((item) => item.index === selected) ? selected : null;
  const statement = shownIndex === null ? null : result?.statements[shownIndex] ?? null;
  const showActions = Boolean(result && statement && !output && !running);
  return (
    <section className="results-panel">
      <div className="results-toolbar">
        <ResultTabStrip
          consoleId={tabId}
          items={items}
          titles={props.titles}
          pinned={props.pinned}
          resultIds={props.resultIds}
          selected={output ? null : selected}
          busy={props.busy}
          onSelect={props.onSelect}
          onClose={props.onCloseResult}
          onContextMenu={props.onResultMenu}
        />
        {showActions && statement && shownIndex !== null && (
          <div className="results-actions">
            {!error && !retained.includes(shownIndex) && result && <span className="result-duration">{durationText(result.durationMs)}</span>}
            <button type="button" className="subtle-button" disabled={statement.columns.length === 0} onClick={() => props.onExportCsv(statement)}>
              Export CSV
            </button>
          </div>
        )}
      </div>
      <div
        className="service-result-content"
        id={`query-result-${tabId}`}
        role="tabpanel"
        aria-labelledby={resultTabId(tabId, shownIndex)}
        hidden={output}
      >
        {!output && <SelectedResult {...props} statement={statement} index={shownIndex} />}
        {!output && !error && !running && result && <Notices notices={result.notices} />}
      </div>
      {output && <OutputLog {...props} />}
    </section>
  );
}
