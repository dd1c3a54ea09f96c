import { nextFrame } from "../common/nextFrame";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { storageGet, storageRemove, storageSet } from "../preferences/storage";
import {
  AI_PANEL_KEY,
  clampPane,
  draggedSize,
  initialSizes,
  keyedSize,
  PANE_LIMITS,
  resultsOverrideOf,
  resultsVisible as visibleResults,
  SERVICES_VIEW_KEY_PREFIX,
  sidebarShown,
  STORED_PANE_KEYS,
  type Pane,
  type PaneSizes,
} from "./paneSizes";

export type SidebarView = "database" | "history";
export type RightPanel = "ai" | "files" | "structure" | null;

interface MaximizeSnapshot {
  sidebarOn: boolean;
  rightPanel: RightPanel;
  resultsOverride: boolean | null;
}

export interface DividerProps {
  role: "separator";
  "aria-label": string;
  "aria-orientation": "horizontal" | "vertical";
  "aria-valuemin": number;
  "aria-valuemax": number;
  "aria-valuenow": number;
  tabIndex: 0;
  onPointerDown(event: PointerEvent<HTMLElement>): void;
  onKeyDown(event: KeyboardEvent<HTMLElement>): void;
}

export type WorkbenchLayout = ReturnType<typeof useWorkbenchLayout>;

export function useWorkbenchLayout({ queryOpensDock, monitorOpensDock }: { queryOpensDock: boolean; monitorOpensDock: boolean }) {
  const workbench = useRef<HTMLDivElement | null>(null);
  const [sizes, setSizes] = useState<PaneSizes>(() => initialSizes(storageGet));
  const [sidebar, setSidebar] = useState<SidebarView>("database");
  const [sidebarOn, setSidebarOn] = useState(true);
  const [rightPanel, setRightPanelState] = useState<RightPanel>(() =>
    storageGet(AI_PANEL_KEY) === "hidden" ? null : "ai",
  );
  const [servicesTreeVisible, setServicesTreeVisible] = useState(true);
  const [resultsOverride, setResultsOverride] = useState<boolean | null>(null);
  const [snapshot, setSnapshot] = useState<MaximizeSnapshot | null>(null);
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);

  useEffect(() => {
    const follow = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", follow);
    return () => window.removeEventListener("resize", follow);
  }, []);

  const showSidebar = sidebarShown(sidebarOn, rightPanel, windowWidth, sizes.ai);

  const setRightPanel = useCallback((panel: RightPanel) => {
    setRightPanelState(panel);
    storageSet(AI_PANEL_KEY, panel === "ai" ? "visible" : "hidden");
  }, []);

  const setSize = useCallback((pane: Pane, size: number, store = true) => {
    const clamped = clampPane(pane, size);
    setSizes((current) => (current[pane] === clamped ? current : { ...current, [pane]: clamped }));
    const key = STORED_PANE_KEYS[pane];
    if (key !== undefined && store) storageSet(key, String(clamped));
  }, []);

  const toggleRightPane = useCallback(
    (panel: Exclude<RightPanel, null>) => setRightPanel(rightPanel === panel ? null : panel),
    [rightPanel, setRightPanel],
  );

  const focusPaneControl = useCallback((selector: string) => {
    const before = document.activeElement;
    nextFrame(() => {
      const now = document.activeElement;
      if (now !== before && now !== document.body) return;
      workbench.current?.querySelector<HTMLElement>(selector)?.focus({ preventScroll: true });
    });
  }, []);

  const hideExplorer = useCallback(() => {
    setSidebarOn(false);
    focusPaneControl(".explorer-toggle");
  }, [focusPaneControl]);

  const hideRightPane = useCallback(() => {
    const wasAi = rightPanel === "ai";
    setRightPanel(null);
    focusPaneControl(wasAi ? ".ai-chat-toggle" : ".right-pane-controls .action-menu button");
  }, [rightPanel, setRightPanel, focusPaneControl]);

  const revealSidebar = useCallback(
    (view: SidebarView, toggle = false) => {
      const room = sidebarShown(true, rightPanel, windowWidth, sizes.ai);
      if (toggle && view === sidebar && showSidebar && room) {
        setSidebarOn(false);
        return;
      }
      setSidebarOn(true);
      if (!room) setRightPanel(null);
      setSidebar(view);
    },
    [rightPanel, windowWidth, sizes.ai, sidebar, showSidebar, setRightPanel],
  );

  const divider = useCallback(
    (pane: Pane): DividerProps => {
      const limit = PANE_LIMITS[pane];
      return {
        role: "separator",
        "aria-label": limit.label,
        "aria-orientation": limit.orientation,
        "aria-valuemin": limit.min,
        "aria-valuemax": limit.max,
        "aria-valuenow": Math.round(sizes[pane]),
        tabIndex: 0,
        onKeyDown(event) {
          const from =
            pane === "sidebar"
              ? ((event.currentTarget.previousElementSibling as HTMLElement | null)?.getBoundingClientRect().width ?? sizes.sidebar)
              : sizes[pane];
          const next = keyedSize(pane, event.key, from);
          if (next === null) return;
          event.preventDefault();
          setSize(pane, next);
        },
        onPointerDown(event) {
          if (event.button !== 0) return;
          const handle = event.currentTarget;
          const parent = handle.parentElement;
          if (!parent) return;
          event.preventDefault();
          handle.setPointerCapture(event.pointerId);
          let last = sizes[pane];
          const move = (moved: globalThis.PointerEvent) => {
            const box = parent.getBoundingClientRect();
            last = draggedSize(pane, {
              pointerX: moved.clientX,
              pointerY: moved.clientY,
              parent: { left: box.left, right: box.right, top: box.top, height: box.height },
            });
            setSize(pane, last, false);
          };
          const end = () => {
            const key = STORED_PANE_KEYS[pane];
            if (key !== undefined) storageSet(key, String(last));
            if (handle.hasPointerCapture(event.pointerId)) handle.releasePointerCapture(event.pointerId);
            handle.removeEventListener("pointermove", move);
            handle.removeEventListener("pointerup", end);
            handle.removeEventListener("pointercancel", end);
            handle.removeEventListener("lostpointercapture", end);
          };
          handle.addEventListener("pointermove", move);
          handle.addEventListener("pointerup", end);
          handle.addEventListener("pointercancel", end);
          handle.addEventListener("lostpointercapture", end);
        },
      };
    },
    [sizes, setSize],
  );

  const restoreProjectLayout = useCallback((project: { id: string; sidebarWidth?: number }) => {
    setResultsOverride(resultsOverrideOf(storageGet(SERVICES_VIEW_KEY_PREFIX + project.id)));
    setSnapshot(null);
    setSizes((current) => ({ ...current, sidebar: clampPane("sidebar", project.sidebarWidth ?? PANE_LIMITS.sidebar.initial) }));
  }, []);

  const chooseServicesVisibility = useCallback((flag: boolean | null, projectId?: string) => {
    if (projectId !== undefined) {
      const key = SERVICES_VIEW_KEY_PREFIX + projectId;
      if (flag === null) storageRemove(key);
      else storageSet(key, flag ? "shown" : "hidden");
    }
    setSnapshot((current) => (current ? { ...current, resultsOverride: flag } : current));
    setResultsOverride(flag);
  }, []);

  const toggleMaximized = useCallback(() => {
    if (snapshot) {
      setSidebarOn(snapshot.sidebarOn);
      setRightPanel(snapshot.rightPanel);
      setResultsOverride(snapshot.resultsOverride);
      setSnapshot(null);
      return;
    }
    setSnapshot({ sidebarOn, rightPanel, resultsOverride });
    setSidebarOn(false);
    setRightPanel(null);
    setResultsOverride(false);
  }, [snapshot, sidebarOn, rightPanel, resultsOverride, setRightPanel]);

  const maximized = snapshot !== null;

  return {
    workbench,
    sizes,
    setSize,
    sidebar,
    showSidebar,
    rightPanel,
    toggleRightPane,
    focusPaneControl,
    hideExplorer,
    hideRightPane,
    revealSidebar,
    divider,
    restoreProjectLayout,
    servicesTreeVisible,
    setServicesTreeVisible,
    resultsOverride,
    setResultsVisible: setResultsOverride,
    chooseServicesVisibility,
    resultsVisible: visibleResults(resultsOverride, maximized, queryOpensDock, monitorOpensDock),
    maximized,
    toggleMaximized,
  };
}
