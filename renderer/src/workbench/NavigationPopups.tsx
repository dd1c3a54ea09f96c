// The symbol and Find Usages popups of the window, bound to its navigation controller.
import { nextFrame } from "../common/nextFrame";
import type { AppContext } from "./appContext";
import { FindUsagesPopup } from "../navigation/FindUsagesPopup";
import { catalogUsageKind, usageSourceLabel, usageTargetLabel } from "../navigation/popupText";
import { SymbolPopup } from "../navigation/SymbolPopup";

/** Closes both popups, drops the pending catalog request and gives the editor focus on the next frame. */
export function closeNavigationPopups(app: AppContext) {
  const { layout, editor } = app.workspace;
  const interaction = layout.navigationInteraction.current;
  const tab = editor.currentId.current;
  app.projectScope.navigation.controller.closePopups();
  nextFrame(() => {
    if (layout.navigationInteraction.current !== interaction || editor.currentId.current !== tab) return;
    document.querySelector<HTMLElement>("#sql-editor-panel .cm-content")?.focus({ preventScroll: true });
  });
}

export function NavigationPopups({ app }: { app: AppContext }) {
  const { controller, state } = app.projectScope.navigation;
  const { sources, editor } = app.workspace;
  const close = () => closeNavigationPopups(app);
  const symbolPopup = state.symbolPopup;
  const usages = state.usagesPopup;
  const active = editor.active;
  return (
    <>
      {symbolPopup && (
        <SymbolPopup
          symbols={symbolPopup.symbols}
          mode={symbolPopup.mode}
          catalog={controller.catalogFor(active?.dataSourceId, active?.schemaName)}
          onChoose={(symbol) => {
            if (symbolPopup.mode === "usages") controller.findUsages(symbol);
            else controller.navigateSymbol(symbol, symbolPopup.selectIn);
          }}
          onClose={close}
        />
      )}
      {usages && (
        <FindUsagesPopup
          targetLabel={usageTargetLabel(usages.symbol)}
          sourceLabel={usageSourceLabel(
            sources.profiles.find((source) => source.id === usages.owner.sourceId)?.config.name ?? null,
            usages.owner.schemaName,
          )}
          projectWide={!usages.symbol.range}
          scan={{
            loading: usages.diskLoading,
            progress: usages.diskProgress,
            error: usages.diskError,
            warnings: usages.diskWarnings,
            folders: usages.roots,
            truncated: usages.diskTruncated,
          }}
          result={usages.result}
          navigating={usages.navigating}
          catalog={usages.catalog}
          catalogLoading={usages.loading}
          catalogError={usages.error}
          catalogKind={(entry) => catalogUsageKind(entry, controller.catalogFor(usages.owner.sourceId, usages.owner.schemaName))}
          onUsage={(usage) => void controller.navigateUsage(usage)}
          onCatalogEntry={(entry) => controller.navigateCatalogUsage(entry)}
          onRefresh={() => controller.refreshUsages()}
          onAddFolder={() => void controller.changeProjectFolder()}
          onClose={close}
        />
      )}
    </>
  );
}
