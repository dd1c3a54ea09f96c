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

/** Runs `callback` in a task after the next frame has been painted (its animation callbacks, then the paint); answers the cancel. */
export function afterPaint(callback: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(callback, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}
