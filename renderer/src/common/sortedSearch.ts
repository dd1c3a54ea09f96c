// Binary search over values kept in ascending order (row tops, line starts, span starts).

/** The last place from 0 to `length - 1` whose value is at or before `value`; 0 when none is, or there are none. */
export function lastAtOrBefore(length: number, value: number, valueAt: (index: number) => number): number {
  let low = 0;
  let high = length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (valueAt(middle) <= value) low = middle;
    else high = middle - 1;
  }
  return low;
}
