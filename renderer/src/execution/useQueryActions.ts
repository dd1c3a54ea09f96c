// The query actions of a window: run, explain and analyze, with the statement chooser and :name parameters.
import { useCallback, useMemo, useRef, useState } from "react";
import type { SqlEditorHandle } from "../editor/SqlEditor";
import type { ExecutionBehaviour } from "../sql/runButton";
import type { ExecutionOptions, RunTarget } from "../sql/statements";
import { ParameterMemory, parameterNames, substituteParameters, type ParameterValue } from "./parameters";
import {
  ANALYZE_CHANGED,
  ANALYZE_NEEDS_SOURCE,
  CANNOT_ANALYZE,
  CANNOT_EXPLAIN,
  chooseRun,
  explainModule,
  type QueryAction,
  type RunKind,
} from "./queryActions";

/** The tab a run goes to. */
export interface RunTargetTab {
  tabId: string;
  sourceId: string | null;
  schemaName: string | null;
}

/** What the query execution controller runs. */
export interface ExecutionRequest extends RunTargetTab {
  execution: RunTarget;
  origin?: "table";
  table?: { schema: string; name: string; related?: unknown };
  recipeId?: string;
}

export interface AnalyzeRequest {
  execution: RunTarget;
  target: RunTargetTab;
  generation: number;
  identity: string;
  sourceName: string;
}

export interface ChooserRequest {
  options: ExecutionOptions;
  target: RunTargetTab;
  action: QueryAction;
}

export interface ParameterRequest {
  target: RunTargetTab;
  execution: RunTarget;
  names: string[];
  proceed: QueryAction;
}

/** A query action's dialog, open in the window's modal slot. */
export type QueryActionDialog =
  | { kind: "analyzeConfirmation"; request: AnalyzeRequest }
  | { kind: "statementChooser"; request: ChooserRequest }
  | { kind: "parameters"; request: ParameterRequest };

/** The window's modal slot as the query actions use it. */
export interface QueryActionSlot {
  value: { kind: string } | null;
  open(dialog: QueryActionDialog): void;
  close(kind: QueryActionDialog["kind"]): void;
}

type RequestOf = { [D in QueryActionDialog as D["kind"]]: D["request"] };

function heldRequest<K extends keyof RequestOf>(slot: QueryActionSlot, kind: K): RequestOf[K] | null {
  const value = slot.value as QueryActionDialog | null;
  return value?.kind === kind ? (value.request as RequestOf[K]) : null;
}

export interface QueryActionsInput {
  /** Where the Analyze confirmation, the statement chooser and the parameter dialog open. */
  dialog: QueryActionSlot;
  activeTab(): { id: string; dataSourceId?: string | null; schemaName?: string | null; definition?: unknown } | null;
  editor(): SqlEditorHandle | null;
  behaviour(): ExecutionBehaviour;
  /** Running is permitted (projects loaded, nothing locking them). */
  canRun(): boolean;
  generation(): number;
  /** The data source's name and connection target key, or null when it does not exist. */
  source(id: string): { name: string; identity: string } | null;
  tabExists(id: string): boolean;
  setStatusError(message: string): void;
  runExecution(request: ExecutionRequest): void;
  openPlanTab(sql: string, sourceId: string | null, schemaName: string | null, analyze: boolean): string | null;
}

export function useQueryActions(input: QueryActionsInput) {
  const inputRef = useRef(input);
  inputRef.current = input;
  const analyzeRequest = heldRequest(input.dialog, "analyzeConfirmation");
  const executionChooser = heldRequest(input.dialog, "statementChooser");
  const parameterRequest = heldRequest(input.dialog, "parameters");
  const [{ setAnalyzeRequest, setExecutionChooser, setParameterRequest }] = useState(() => {
    const setter = <K extends keyof RequestOf>(kind: K) => (request: RequestOf[K] | null) => {
      const slot = inputRef.current.dialog;
      if (request) slot.open({ kind, request } as QueryActionDialog);
      else slot.close(kind);
    };
    return {
      setAnalyzeRequest: setter("analyzeConfirmation"),
      setExecutionChooser: setter("statementChooser"),
      setParameterRequest: setter("parameters"),
    };
  });
  const [parameterMemory] = useState(() => new ParameterMemory());

  const explainFlow = useCallback((target: RunTargetTab, execution: RunTarget, analyze: boolean) => {
    const refused = () => inputRef.current.setStatusError(analyze ? CANNOT_ANALYZE : CANNOT_EXPLAIN);
    explainModule.use(({ buildExplain }) => {
      const io = inputRef.current;
      const built = buildExplain(execution.sql, analyze);
      if (!built.ok) {
        io.setStatusError(built.message || (analyze ? CANNOT_ANALYZE : CANNOT_EXPLAIN));
        return;
      }
      const tabId = io.openPlanTab(built.sql, target.sourceId, target.schemaName, analyze);
      if (tabId) io.runExecution({ tabId, sourceId: target.sourceId, schemaName: target.schemaName, execution: { sql: built.sql, offset: 0 } });
    }, refused);
  }, []);

  const act = useCallback(
    (action: QueryAction, target: RunTargetTab, execution: RunTarget) => {
      const io = inputRef.current;
      if (action === "run") {
        io.runExecution({ ...target, execution });
        return;
      }
      if (action === "explain") {
        explainFlow(target, execution, false);
        return;
      }
      const source = target.sourceId ? io.source(target.sourceId) : null;
      if (!target.sourceId || !source) {
        io.setStatusError(ANALYZE_NEEDS_SOURCE);
        return;
      }
      explainModule.use(({ buildExplain }) => {
        const built = buildExplain(execution.sql, true);
        if (!built.ok) {
          io.setStatusError(built.message || CANNOT_ANALYZE);
          return;
        }
        setAnalyzeRequest({ execution, target, generation: io.generation(), identity: source.identity, sourceName: source.name });
      }, () => io.setStatusError(CANNOT_ANALYZE));
    },
    [explainFlow, setAnalyzeRequest],
  );

  const proceed = useCallback(
    (action: QueryAction, target: RunTargetTab, execution: RunTarget) => {
      const names = parameterNames(execution.sql);
      if (names.length > 0) setParameterRequest({ target, execution, names, proceed: action });
      else act(action, target, execution);
    },
    [act, setParameterRequest],
  );

  const start = useCallback(
    (action: QueryAction, kind: RunKind, forceChooser: boolean) => {
      const io = inputRef.current;
      const tab = io.activeTab();
      const editor = io.editor();
      if (!io.canRun() || !tab || tab.definition || !editor) return;
      editor.dismissCompletion();
      const options = editor.executionOptions();
      const target = { tabId: tab.id, sourceId: tab.dataSourceId ?? null, schemaName: tab.schemaName ?? null };
      if (forceChooser) {
        setExecutionChooser({ options, target, action });
        return;
      }
      const choice = chooseRun(options, action, kind, io.behaviour());
      if (choice.kind === "proceed") proceed(action, target, choice.execution);
      else if (choice.kind === "chooser") setExecutionChooser({ options, target, action });
      else io.setStatusError(choice.message);
    },
    [proceed, setExecutionChooser],
  );

  const run = useCallback((kind: RunKind = "statement") => start("run", kind, false), [start]);
  const explain = useCallback((analyze = false) => start(analyze ? "analyze" : "explain", "statement", false), [start]);
  const chooseExecution = useCallback(() => start("run", "statement", true), [start]);

  const confirmAnalyze = useCallback(() => {
    const request = analyzeRequest;
    setAnalyzeRequest(null);
    if (!request) return;
    const io = inputRef.current;
    const source = request.target.sourceId ? io.source(request.target.sourceId) : null;
    if (io.generation() !== request.generation || !source || source.identity !== request.identity || !io.tabExists(request.target.tabId)) {
      io.setStatusError(ANALYZE_CHANGED);
      return;
    }
    explainFlow(request.target, request.execution, true);
  }, [analyzeRequest, explainFlow, setAnalyzeRequest]);

  const preview = useCallback((execution: RunTarget | null) => inputRef.current.editor()?.previewExecution(execution), []);

  const executeChoice = useCallback(
    (execution: RunTarget) => {
      const request = executionChooser;
      setExecutionChooser(null);
      preview(null);
      if (request && execution.sql.trim() !== "") proceed(request.action, request.target, execution);
    },
    [executionChooser, proceed, preview, setExecutionChooser],
  );

  const closeChooser = useCallback(() => {
    setExecutionChooser(null);
    preview(null);
  }, [preview, setExecutionChooser]);

  /** Continues the parameter request with this SQL (substituted, or as written). */
  const executeParameters = useCallback(
    (sql: string) => {
      const request = parameterRequest;
      setParameterRequest(null);
      if (request) act(request.proceed, request.target, { sql, offset: request.execution.offset });
    },
    [parameterRequest, act, setParameterRequest],
  );

  /** The parameter dialog's Run: remembers every value, then runs with them substituted. */
  const runWithParameters = useCallback(
    (values: ReadonlyMap<string, ParameterValue>) => {
      const request = parameterRequest;
      if (!request) return;
      for (const [name, value] of values) parameterMemory.set(request.target.tabId, name, value);
      executeParameters(substituteParameters(request.execution.sql, values));
    },
    [parameterRequest, parameterMemory, executeParameters],
  );

  return useMemo(
    () => ({
      run,
      explain,
      chooseExecution,
      analyzeRequest,
      executionChooser,
      parameterRequest,
      parameterMemory,
      confirmAnalyze,
      cancelAnalyze: () => setAnalyzeRequest(null),
      executeChoice,
      closeChooser,
      executeParameters,
      runWithParameters,
      cancelParameters: () => setParameterRequest(null),
      preview,
    }),
    [run, explain, chooseExecution, analyzeRequest, executionChooser, parameterRequest, parameterMemory, confirmAnalyze, executeChoice, closeChooser, executeParameters, runWithParameters, preview, setAnalyzeRequest, setParameterRequest],
  );
}

export type QueryActions = ReturnType<typeof useQueryActions>;
