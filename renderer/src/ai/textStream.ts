// The running turn's streamed text, kept outside the pane's React state: a delta repeats the whole answer so far,
// and redrawing the pane for each one would cost more than the text itself. Only the working turn's text view
// listens; the pane redraws when the phase changes or the turn ends.

export interface TextStream {
  /** The streamed text of this turn, or "" when another turn (or none) is streaming. */
  textOf(turnId: string): string;
  subscribe(listener: () => void): () => void;
  set(turnId: string, text: string): void;
}

export function createTextStream(): TextStream {
  let current = { turnId: "", text: "" };
  const listeners = new Set<() => void>();
  return {
    textOf: (turnId) => (turnId === current.turnId ? current.text : ""),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(turnId, text) {
      if (turnId === current.turnId && text === current.text) return;
      current = { turnId, text };
      for (const listener of [...listeners]) listener();
    },
  };
}
