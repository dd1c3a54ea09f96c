// Mounts the AI chat the first time the pane is shown and keeps it mounted, so a conversation survives hiding it.
import { lazy, memo, Suspense, useEffect, useState } from "react";
import type { AppContext } from "./appContext";
import { useLatestMethods } from "../common/latest";
import type { ProviderChoice } from "../ai/providerState";
import type { InstalledId } from "../records/assistantRecords";
import { commands } from "../api/commands";
import { afterPaint } from "../common/nextFrame";

// Memoised with its callbacks kept stable, so a key typed in the editor does not render the chat.
const AssistantPanel = memo(lazy(() => import("../ai/AssistantPanel").then((module) => ({ default: module.AssistantPanel }))));
AssistantPanel.displayName = "AssistantPanel";

/** True from the first frame painted after `ready` first held (a task after that frame's animation callbacks). */
function useAfterPaint(ready: boolean): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => (ready && !painted ? afterPaint(() => setPainted(true)) : undefined), [ready, painted]);
  return painted;
}

export function AiChatSlot({ app, visible }: { app: AppContext; visible: boolean }) {
  const [shown, setShown] = useState(visible);
  if (visible && !shown) setShown(true);
  // The chat's chunk (it brings the editor's CodeMirror) is asked for once the window's first project has been
  // painted: fetched and evaluated earlier, it holds the page while the first frames wait to lift their cover.
  const projectShown = useAfterPaint(app.projectScope.ready);
  const assistant = app.sqlAssistant;
  const { ai } = assistant;
  // Hidden, the chat keeps the context it last showed instead of following every key typed in the editor; sending
  // reads the context afresh.
  const [context, setContext] = useState(assistant.aiChatContext);
  if (visible && context !== assistant.aiChatContext) setContext(assistant.aiChatContext);
  const layout = app.workspace.layout.layout;
  const actions = useLatestMethods({
    getContext: (draft?: string) => assistant.getAiChatContext(draft),
    onSelectProvider: (id: ProviderChoice) => ai.setProvider(id),
    onAllowInstalled: (id: InstalledId) => ai.configureInstalled(id, true),
    onRefreshAi: () => void ai.refresh(),
    onConfigure: () => app.command("ai.settings", false),
    onHide: () => layout.hideRightPane(),
  });
  if (!shown) return null;
  const frame = <div className="ai-chat-frame" aria-busy="true" />;
  if (!projectShown) return frame;
  return (
    <Suspense fallback={frame}>
      <AssistantPanel
        calls={commands}
        context={context}
        getContext={actions.getContext}
        prepareContext={assistant.prepareAiChatContext}
        requestScopeKey={assistant.requestScopeKey}
        provider={ai.provider}
        providerChoice={ai.choice}
        providerLabel={ai.providerLabel}
        providerOptions={ai.providerOptions}
        installedAuth={ai.installedAuth}
        authWarning={ai.authWarning}
        recipient={ai.recipient}
        ready={ai.ready}
        unavailableReason={ai.unavailableReason}
        visible={visible}
        onSelectProvider={actions.onSelectProvider}
        onAllowInstalled={actions.onAllowInstalled}
        onRefreshAi={actions.onRefreshAi}
        onConfigure={actions.onConfigure}
        onHide={actions.onHide}
        onApply={assistant.applyAiChat}
        onOpenConsole={assistant.openAiConsole}
        onRevealReference={assistant.revealAiReference}
        onBeforeSend={assistant.cancelInlineRequests}
        onBusyChange={assistant.setAiChatBusy}
      />
    </Suspense>
  );
}
