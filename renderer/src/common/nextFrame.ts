/** Longest wait for a frame; a window the compositor throttles still runs the callback. */
export const FRAME_FALLBACK_MS = 100;

/** Runs `callback` once, on the next animation frame or after the fallback delay, whichever comes first. */
export function nextFrame(callback: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    callback();
  };
  requestAnimationFrame(run);
  setTimeout(run, FRAME_FALLBACK_MS);
}
