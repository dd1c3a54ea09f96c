// Statement ranges of a large document kept up to date through edits: only the statements an edit touches are
// split again, so that the run target of a megabyte script does not rescan it after every key.
import { StateField, type ChangeDesc, type EditorState } from "@codemirror/state";
import { documentText } from "./documentText";
import { advanceSplit, splitStatementsText, startSplit, type StatementRange } from "./split";

interface IndexValue {
  /** Ranges of `text` once resolved; until then ranges of an older text and the changes since. */
  ranges: StatementRange[];
  pending: ChangeDesc | null;
}

/** The index answers only for documents past this size; smaller ones are split whole, which is cheap. */
export const INDEXED_DOCUMENT = 131_072;

function statementEnd(text: string, range: StatementRange): boolean {
  return text.charCodeAt(range.to - 1) === 59;
}

/** Whether the statement is a COPY, whose end may be followed by data lines rather than SQL. */
function isCopy(text: string, range: StatementRange): boolean {
  const word = text.slice(range.from, range.from + 5);
  return /^copy(?![\p{L}\p{N}_$])/iu.test(word);
}

/**
 * The ranges of `text` from `ranges` (valid before `changes`): the statements from the one before the first change
 * are split again until a statement ends where an old one ended after the last change.
 */
export function resplit(ranges: readonly StatementRange[], changes: ChangeDesc, text: string): StatementRange[] {
  let fromA = Infinity;
  let toA = -1;
  let toB = -1;
  changes.iterChangedRanges((fa, ta, _fb, tb) => {
    fromA = Math.min(fromA, fa);
    toA = Math.max(toA, ta);
    toB = Math.max(toB, tb);
  });
  if (toA < 0) return [...ranges];
  const delta = toB - toA;
  // Statements ending before the change stay; the last of them ends with ";", a clean place to restart:
  // no literal, comment or parenthesis is open there, unless COPY data follows. Every range but a document's last
  // ends with ";".
  let low = 0;
  let high = ranges.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (ranges[middle].to < fromA) low = middle + 1;
    else high = middle;
  }
  let keep = low;
  while (keep > 0 && (!statementEnd(text, ranges[keep - 1]) || isCopy(text, ranges[keep - 1]))) keep--;
  const restart = keep > 0 ? ranges[keep - 1].to : 0;

  const scan = startSplit(text);
  scan.at = restart;
  scan.lineBlank = restart === 0;
  const fresh: StatementRange[] = [];
  let next = keep;
  for (;;) {
    const done = advanceSplit(scan, 4096);
    for (const range of scan.ranges) {
      fresh.push(range);
      if (range.to <= toB || !statementEnd(text, range) || isCopy(text, range)) continue;
      // The first old statement after the change that is this one, moved by the edit: the rest is unchanged.
      while (next < ranges.length && (ranges[next].to <= toA || ranges[next].to + delta < range.to)) next++;
      const same = next < ranges.length && ranges[next].from >= toA && ranges[next].from + delta === range.from;
      if (same && ranges[next].to + delta === range.to) {
        const rest = ranges.slice(next + 1).map((r) => ({ from: r.from + delta, to: r.to + delta }));
        return [...ranges.slice(0, keep), ...fresh, ...rest];
      }
    }
    scan.ranges = [];
    if (done) return [...ranges.slice(0, keep), ...fresh];
  }
}

/** The editor's statement index: composed changes are resolved when the ranges are asked for. */
export const statementIndex = StateField.define<IndexValue | null>({
  create: (state) => (state.doc.length > INDEXED_DOCUMENT ? { ranges: splitStatementsText(documentText(state.doc)), pending: null } : null),
  update(value, tr) {
    if (!tr.docChanged) return value;
    if (tr.state.doc.length <= INDEXED_DOCUMENT) return null;
    if (!value) return { ranges: splitStatementsText(documentText(tr.state.doc)), pending: null };
    return { ranges: value.ranges, pending: value.pending ? value.pending.composeDesc(tr.changes.desc) : tr.changes.desc };
  },
});

/** The statement ranges of a large document from the editor's index, or null when the state has none. */
export function indexedStatements(state: EditorState, text: string): StatementRange[] | null {
  const value = state.field(statementIndex, false);
  if (!value) return null;
  if (value.pending) {
    // A memo inside the field's value: the same state always resolves to the same ranges.
    value.ranges = resplit(value.ranges, value.pending, text);
    value.pending = null;
  }
  return value.ranges;
}

/**
 * The end of a statement at or before `pos` in the state's text (a place where no literal, comment or bracket is
 * open), or null when the state has no index. Edits after that place do not resolve the index.
 */
export function statementEndBefore(state: EditorState, pos: number): number | null {
  const value = state.field(statementIndex, false);
  if (!value) return null;
  let limit = pos;
  if (value.pending) {
    let first = Infinity;
    value.pending.iterChangedRanges((fromA) => {
      first = Math.min(first, fromA);
    });
    // Text before the first change is as the ranges knew it; an edit far before `pos` is worth resolving.
    if (first < pos - RESOLVE_DISTANCE) indexedStatements(state, documentText(state.doc));
    else limit = Math.min(pos, first);
  }
  const ranges = value.ranges;
  // Every range but the last ends with ";".
  let low = 0;
  let high = ranges.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (ranges[middle].to <= limit) low = middle + 1;
    else high = middle;
  }
  return low > 0 ? ranges[low - 1].to : 0;
}

const RESOLVE_DISTANCE = 65_536;
