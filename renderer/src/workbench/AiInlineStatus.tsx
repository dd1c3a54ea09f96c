// The editor toolbar's inline AI status: what the suggestions are doing, and the way into the AI settings.
import { LoaderCircle } from "lucide-react";
import type { AppContext } from "./appContext";

export function AiInlineStatus({ app }: { app: AppContext }) {
  const assistant = app.sqlAssistant;
  const state = assistant.inlineStatus.state;
  return (
    <button
      type="button"
      className="icon-button ai-inline-status"
      data-state={state}
      aria-label="AI completion status"
      title={assistant.inlineStatus.message || assistant.inlineStatusHint}
      onClick={() => app.command("ai.settings", false)}
    >
      {state === "thinking" && <LoaderCircle size={12} className="spin" aria-hidden />}
      <span>{assistant.inlineStatusLabel}</span>
    </button>
  );
}
