// Mounts the query assistant while the window's assistant context is open, with the context it was opened for and
// the assistant controller's calls.
import { lazy } from "react";
import { DialogShell } from "../ui/DialogShell";
import type { SchemaInfo } from "../sql/catalog";
import type { AppContext } from "./appContext";
import { commands } from "../api/commands";

const QueryAssistant = lazy(() => import("../ai/dialogs/QueryAssistant"));

export function QueryAssistantHost({ app }: { app: AppContext }) {
  const assistant = app.sqlAssistant;
  const context = assistant.assistantContext;
  if (!context) return null;
  const cached = context.schema as SchemaInfo | null;
  const schema = cached && context.schemaName ? { ...cached, searchPath: [context.schemaName] } : cached;
  const whole = !context.target || (context.target.from === 0 && context.target.to === context.target.document.length);
  return (
    <DialogShell onClose={assistant.closeAssistant}>
      <QueryAssistant
        calls={commands}
        key={`${context.projectId}:${context.generation}:${context.target?.tabId ?? ""}`}
        schema={schema}
        currentSql={context.sql}
        sourceName={context.sourceName}
        sourceSelected={context.sourceId !== null}
        connectionId={context.connectionId}
        initialMode={context.mode}
        selectionLabel={whole ? "Current SQL draft" : "Selected SQL"}
        errorContext={context.errorContext}
        activity={app.workspace.jobs.activity}
        activityOrigin={app.resultActions.jobOrigin(context.sourceId)}
        onConnect={() => assistant.connectAssistantSource()}
        onBackground={app.resultActions.showActivity}
        onClose={assistant.closeAssistant}
        onApply={assistant.applySuggestedQuery}
        onReplace={context.target ? assistant.replaceSuggestedQuery : undefined}
      />
    </DialogShell>
  );
}
