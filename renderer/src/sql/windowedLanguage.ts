// The editor's SQL language for very large scripts: only the text around the viewport is parsed. A full
// incremental parse of a megabyte script cost every keystroke tens of milliseconds in the window.
// The parsed window starts where a statement ended (no literal, comment or bracket is open there), so the
// tokens inside it are exactly those a parse of the whole text gives; text outside it is parsed again once
// it scrolls into view.
import { PostgreSQL } from "@codemirror/lang-sql";
import { Language, ParseContext, language } from "@codemirror/language";
import type { EditorState } from "@codemirror/state";
import { NodeProp, Parser, Tree, type Input, type PartialParse, type TreeFragment } from "@lezer/common";
import { statementEndBefore, statementIndex } from "./statementIndex";

/** Text parsed on each side of the viewport. */
export const WINDOW_MARGIN = 16_384;

/** Set on the top of a tree that covers only part of its document: the range that was parsed. */
export const parsedWindow = new NodeProp<{ from: number; to: number }>({ perNode: true });

interface Skipped {
  from: number;
  to: number;
}

class WindowParse implements PartialParse {
  private stopped: number | null = null;

  constructor(
    private readonly inner: PartialParse,
    private readonly from: number,
    private readonly to: number,
    private readonly length: number,
  ) {}

  get parsedPos(): number {
    return Math.max(this.inner.parsedPos, this.from);
  }

  get stoppedAt(): number | null {
    return this.stopped;
  }

  stopAt(pos: number): void {
    this.stopped = pos;
    if (pos < this.to) this.inner.stopAt(Math.max(pos, this.from));
  }

  advance(): Tree | null {
    const tree = this.inner.advance();
    if (!tree) return null;
    const length = this.stopped ?? this.length;
    // The parser answers positions from the window's start; the editor needs them from the document's.
    const keep = this.stopped === null || this.stopped > this.from;
    return new Tree(
      tree.type,
      keep ? tree.children : [],
      keep ? tree.positions.map((position) => position + this.from) : [],
      length,
      [[parsedWindow, { from: this.from, to: Math.min(this.to, length) }]],
    );
  }
}

class WindowedParser extends Parser {
  constructor(private readonly inner: Parser) {
    super();
  }

  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly Skipped[]): PartialParse {
    const context = ParseContext.get();
    const whole = ranges.length === 1 && ranges[0].from === 0 && ranges[0].to === input.length;
    const start = context && whole ? statementEndBefore(context.state, Math.max(0, context.viewport.from - WINDOW_MARGIN)) : null;
    if (context === null || start === null) return this.inner.createParse(input, fragments, ranges);
    const end = Math.min(input.length, context.viewport.to + WINDOW_MARGIN);
    // The context keeps the skipped ranges of earlier parses, moved through the edits since; these replace them.
    const skipped = (context as unknown as { skipped?: Skipped[] }).skipped;
    if (Array.isArray(skipped)) skipped.length = 0;
    if (start > 0) context.skipUntilInView(0, start);
    if (end < input.length) context.skipUntilInView(end, input.length);
    return new WindowParse(this.inner.createParse(input, fragments, [{ from: start, to: end }]), start, end, input.length);
  }
}

/** PostgreSQL as the console editor uses it. */
export const windowedSql = new Language(PostgreSQL.language.data, new WindowedParser(PostgreSQL.language.parser), [], "sql");

/** Whether the editor parses only a window of this state's text (a large document in the console editor). */
export function parsesWindow(state: EditorState): boolean {
  return state.facet(language) === windowedSql && state.field(statementIndex, false) != null;
}
