// What the window's first frames showed, for the end-to-end start checks: each animation frame from the page's
// first script until a few frames after the workbench shows without its cover, or until START_FRAMES_LIMIT_MS.
export interface StartFrame {
  at: number;
  /** The workbench exists; its body is under the loading cover. */
  workbench: boolean;
  covered: boolean;
  /** The explorer's invitation to a window without data sources. */
  connectInvitation: boolean;
  tabs: string[];
}

const START_FRAMES_LIMIT_MS = 10_000;
const FRAMES_AFTER_UNCOVERED = 10;

export function recordStartFrames(): () => StartFrame[] {
  const frames: StartFrame[] = [];
  let uncovered = 0;
  const step = () => {
    const workbench = document.querySelector(".workbench");
    const covered = document.querySelector(".project-transition") !== null;
    frames.push({
      at: performance.now(),
      workbench: workbench !== null,
      covered,
      connectInvitation: [...document.querySelectorAll(".workspace-body h3")].some((heading) => heading.textContent === "Connect your database"),
      tabs: [...document.querySelectorAll('.query-tab-list [role="tab"]')].map((tab) => tab.getAttribute("aria-label") ?? ""),
    });
    if (workbench && !covered) uncovered += 1;
    if (uncovered < FRAMES_AFTER_UNCOVERED && performance.now() < START_FRAMES_LIMIT_MS) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  return () => frames.slice();
}
