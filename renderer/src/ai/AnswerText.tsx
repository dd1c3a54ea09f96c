// An answer's text on the page: the Markdown subset as elements with text children (never HTML), references as
// buttons, and the streamed text of a working turn appended to one text node.
import { memo, useLayoutEffect, useMemo, useRef, type ReactNode } from "react";
import { highlightCode, tagHighlighter, tags } from "@lezer/highlight";
import { PostgreSQL } from "@codemirror/lang-sql";
import { answerBlocks, inlineSpans } from "./answerMarkdown";
import { codeReference, proseReferences, referenceLabel, type CatalogReference, type ReferenceLookup } from "./answerReferences";

export const MAX_HIGHLIGHTED_SQL = 32_000;

// Text past this many characters is closed into a block of its own at a line end, so that each delta lays out only
// the last block instead of the whole answer again.
export const STREAM_BLOCK_CHARACTERS = 1024;

/**
 * The growing text of a working turn; an extension of the previous text is appended, not re-rendered. Whole lines
 * move into closed blocks that never change again; only the open block at the end grows.
 */
export function StreamedText({ text, className }: { text: string; className?: string }) {
  const element = useRef<HTMLDivElement>(null);
  const shown = useRef<{ open: HTMLDivElement | null; text: string }>({ open: null, text: "" });
  useLayoutEffect(() => {
    const host = element.current;
    if (!host) return;
    const state = shown.current;
    const open = state.open;
    const node = open?.firstChild;
    if (open && open.parentNode === host && node instanceof Text && text.startsWith(state.text)) {
      if (text.length > state.text.length) node.appendData(text.slice(state.text.length));
    } else {
      const block = document.createElement("div");
      block.append(document.createTextNode(text));
      host.replaceChildren(block);
      state.open = block;
    }
    state.text = text;
    closeWholeLines(state.open!);
  }, [text]);
  return <div ref={element} className={className} />;
}

function closeWholeLines(open: HTMLDivElement) {
  const node = open.firstChild as Text;
  if (node.length <= STREAM_BLOCK_CHARACTERS) return;
  const end = node.data.lastIndexOf("\n");
  if (end < 0) return;
  const closed = document.createElement("div");
  closed.append(document.createTextNode(node.data.slice(0, end + 1)));
  node.deleteData(0, end + 1);
  open.before(closed);
}

const sqlHighlighter = tagHighlighter([
  { tag: tags.keyword, class: "sql-keyword" },
  { tag: [tags.string, tags.special(tags.string)], class: "sql-string" },
  { tag: [tags.number, tags.bool, tags.null], class: "sql-number" },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], class: "sql-comment" },
  { tag: [tags.typeName, tags.standard(tags.name)], class: "sql-type" },
]);

/** SQL with the editor's highlighting, as spans of text; long SQL stays plain. */
export const HighlightedSql = memo(function HighlightedSql({ sql, className }: { sql: string; className?: string }) {
  const parts = useMemo(() => {
    if (sql.length > MAX_HIGHLIGHTED_SQL) return [sql];
    const out: ReactNode[] = [];
    const tree = PostgreSQL.language.parser.parse(sql);
    highlightCode(
      sql,
      tree,
      sqlHighlighter,
      (text, classes) => out.push(classes ? <span key={out.length} className={classes}>{text}</span> : text),
      () => out.push("\n"),
    );
    return out;
  }, [sql]);
  return <pre className={className ?? "assistant-sql"}>{parts}</pre>;
});

interface ReferenceProps {
  lookup: ReferenceLookup;
  onReveal?: (reference: CatalogReference) => void;
}

function ReferenceButton({ text, reference, onReveal, code }: { text: string; reference: CatalogReference; onReveal?: (r: CatalogReference) => void; code?: boolean }) {
  const label = referenceLabel(reference);
  return (
    <button type="button" className="assistant-reference" aria-label={label} title={label} onClick={() => onReveal?.(reference)}>
      {code ? <code>{text}</code> : text}
    </button>
  );
}

function Prose({ text, lookup, onReveal }: { text: string } & ReferenceProps) {
  return (
    <>
      {proseReferences(text, lookup).map((span, index) =>
        span.kind === "reference" ? (
          <ReferenceButton key={index} text={span.text} reference={span.reference} onReveal={onReveal} />
        ) : (
          span.text
        ),
      )}
    </>
  );
}

function Inline({ text, lookup, onReveal }: { text: string } & ReferenceProps) {
  return (
    <>
      {inlineSpans(text).map((span, index) => {
        if (span.kind === "code") {
          const reference = codeReference(span.text, lookup);
          return reference ? (
            <ReferenceButton key={index} text={span.text} reference={reference} onReveal={onReveal} code />
          ) : (
            <code key={index}>{span.text}</code>
          );
        }
        if (span.kind === "bold") {
          return (
            <strong key={index}>
              <Prose text={span.text} lookup={lookup} onReveal={onReveal} />
            </strong>
          );
        }
        return <Prose key={index} text={span.text} lookup={lookup} onReveal={onReveal} />;
      })}
    </>
  );
}

/** The rendered answer of a complete turn. */
export const AnswerText = memo(function AnswerText({ text, lookup, onReveal }: { text: string } & ReferenceProps) {
  const blocks = useMemo(() => answerBlocks(text), [text]);
  return (
    <div className="assistant-answer-text">
      {blocks.map((block, index) => {
        switch (block.kind) {
          case "code":
            return (
              <pre key={index} className="assistant-code">
                <code>{block.text}</code>
              </pre>
            );
          case "heading":
            return (
              <h4 key={index}>
                <Inline text={block.text} lookup={lookup} onReveal={onReveal} />
              </h4>
            );
          case "list": {
            const items = block.items.map((item, itemIndex) => (
              <li key={itemIndex}>
                <Inline text={item} lookup={lookup} onReveal={onReveal} />
              </li>
            ));
            return block.ordered ? (
              <ol key={index} start={block.start}>
                {items}
              </ol>
            ) : (
              <ul key={index}>{items}</ul>
            );
          }
          default:
            return (
              <p key={index}>
                <Inline text={block.text} lookup={lookup} onReveal={onReveal} />
              </p>
            );
        }
      })}
    </div>
  );
});
