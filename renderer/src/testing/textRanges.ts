// jsdom lays nothing out; CodeMirror measures text ranges once a frame has passed. Call at the top of an editor test.
export function stubTextRangeRects(): void {
  const emptyRects = Object.assign([], { item: () => null }) as unknown as DOMRectList;
  Range.prototype.getClientRects = () => emptyRects;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
}
