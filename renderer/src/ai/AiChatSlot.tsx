// Mounts the AI chat the first time the pane is shown and keeps it mounted, so a conversation survives hiding it.
import { lazy, Suspense, useState } from "react";
import type { AppContext } from "../workbench/appContext";
import type { InstalledId, ProviderChoice } from "./providerState";

const AssistantPanel = lazy(() => import("./AssistantPanel").then((module) => ({ default: module.AssistantPanel })));

export function AiChatSlot({ app, visible }: { app: AppContext; visible: boolean }) {
  const [shown, setShown] = useState(visible);
  if (visible && !shown) setShown(true);
  if (!shown) return null;
  const assistant = app.sqlAssistant;
  const { ai } = assistant;
  const layout = app.workspace.layout.layout;
  return (
    <Suspense fallback={<div className="ai-chat-frame" aria-busy="true" />}>
      <AssistantPanel
        context={assistant.aiChatContext}
        getContext={(draft) => assistant.getAiChatContext(draft)}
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
        onSelectProvider={(id: ProviderChoice) => ai.setProvider(id)}
        onAllowInstalled={(id: InstalledId) => ai.configureInstalled(id, true)}
        onRefreshAi={() => void ai.refresh()}
        onConfigure={() => app.command("ai.settings", false)}
        onHide={() => layout.hideRightPane()}
        onApply={assistant.applyAiChat}
        onOpenConsole={assistant.openAiConsole}
        onRevealReference={assistant.revealAiReference}
        onBeforeSend={assistant.cancelInlineRequests}
        onBusyChange={assistant.setAiChatBusy}
      />
    </Suspense>
  );
}
