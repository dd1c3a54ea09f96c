// One statement result of a console shown in the result grid, with the result-set controller behind its callbacks;
// the grid's module is fetched the first time a grid is shown.
import { lazy, Suspense } from "react";
import type { SessionController } from "../sessions/sessionController";
import type { SchemaInfo } from "../sql/catalog";
import { pendingChangeCount, type GridDraft } from "../records/drafts";
import { gridViewKey } from "./gridViews";
import type { GridViewState, PageRequest } from "./grid/gridTypes";
import type { StatementResult } from "../records/queryResult";
import type { RelatedRowsRequest } from "./relatedRows";
import type { ResultActions } from "./useResultSet";

const EditableGrid = lazy(() => import("./grid/EditableGrid"));

export interface ResultGridProps {
  tabId: string;
  index: number;
  statement: StatementResult;
  resultId: string | null;
  session: SessionController;
  actions: ResultActions;
  /** The window's remembered grid views. */
  viewStates: Map<string, GridViewState>;
  schema: SchemaInfo | null;
  defaultPageSize: number;
  rowHeight: number;
  disabled: boolean;
  copyText(text: string): Promise<unknown>;
  readText(): Promise<string>;
  navigateRelated(request: RelatedRowsRequest): Promise<void>;
}

export function ResultGrid(props: ResultGridProps) {
  // The window redraws on every session change (the registry's revision), the drafts map changing in place included.
  const { session, actions, statement, tabId } = props;
  const drafts = session.drafts.current as Map<string, GridDraft>;
  const key = gridViewKey(tabId, statement, props.index, props.resultId);
  return (
    <Suspense fallback={null}>
      <EditableGrid
        key={key}
        statement={statement}
        sessionId={key}
        sessions={props.viewStates}
        schema={props.schema}
        onNavigateRelated={props.navigateRelated}
        defaultPageSize={props.defaultPageSize}
        rowHeight={props.rowHeight}
        onPageRequest={statement.page ? (request: PageRequest) => actions.requestGridPage(tabId, statement, request) : undefined}
        drafts={drafts}
        disabled={props.disabled}
        transaction={{ ...session.transaction, connectionLost: session.transaction.connectionLost ?? false }}
        hasPendingDrafts={drafts.size > 0}
        onDraftChange={(token, draft) => {
          if (draft) drafts.set(token, draft);
          else drafts.delete(token);
          session.changed();
          if (props.resultId && pendingChangeCount(draft) === 0) actions.draftSettled(props.resultId);
        }}
        onSubmit={(draft) => actions.submitGridDraft(tabId, statement, draft)}
        onCommit={() => actions.finishGridTransaction(true)}
        onRollback={() => actions.finishGridTransaction(false)}
        failure={props.resultId && actions.gridFailure?.resultIds.includes(props.resultId) ? actions.gridFailure.message : null}
        onExport={actions.exportResult}
        onExportBackground={actions.backgroundResultExport}
        onCancelExport={actions.cancelResultExport}
        exportProgress={actions.exportProgress}
        onCopyText={props.copyText}
        onReadText={props.readText}
      />
    </Suspense>
  );
}
