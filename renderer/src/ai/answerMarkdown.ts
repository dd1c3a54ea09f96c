// The small Markdown subset of AI answers (code blocks, headings, lists, paragraphs, `code` and **bold**) read into
// plain records; the view turns them into text nodes, so nothing in an answer is ever read as HTML.

export type AnswerBlock =
  | { kind: "code"; info: string; text: string }
  | { kind: "heading"; text: string }
  | { kind: "list"; ordered: boolean; start: number; items: string[] }
  | { kind: "paragraph"; text: string };

export type InlineSpan = { kind: "text"; text: string } | { kind: "code"; text: string } | { kind: "bold"; text: string };

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})([^`~]*)$/;
const HEADING = /^ {0,3}#{1,6}[ \t]+(.*)$/;
const ITEM = /^ {0,3}([-+*]|\d{1,9}[.)])[ \t]+(.*)$/;

function startsBlock(line: string): boolean {
  return FENCE_OPEN.test(line) || HEADING.test(line) || ITEM.test(line);
}

function isFenceClose(line: string, fence: string): boolean {
  const match = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
  return Boolean(match && match[1][0] === fence[0] && match[1].length >= fence.length);
}

/** The answer's blocks, line by line. */
export function answerBlocks(text: string): AnswerBlock[] {
  const lines = text.replaceAll("\r\n", "\n").split("\n");
  const blocks: AnswerBlock[] = [];
  let index = 0;
  while (index < lines.length) {
    const line = lines[index];
    if (!line.trim()) {
      index += 1;
      continue;
    }
    const fence = FENCE_OPEN.exec(line);
    if (fence) {
      const body: string[] = [];
      index += 1;
      while (index < lines.length && !isFenceClose(lines[index], fence[1])) body.push(lines[index++]);
      index += 1;
      blocks.push({ kind: "code", info: fence[2].trim(), text: body.join("\n") });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", text: heading[1].trim() });
      index += 1;
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      const ordered = !/^[-+*]$/.test(item[1]);
      const list: AnswerBlock = { kind: "list", ordered, start: ordered ? Number.parseInt(item[1], 10) : 1, items: [] };
      while (index < lines.length) {
        const next = ITEM.exec(lines[index]);
        if (!next || /^[-+*]$/.test(next[1]) === ordered) break;
        const parts = [next[2]];
        index += 1;
        while (index < lines.length && /^[ \t]/.test(lines[index]) && lines[index].trim() && !startsBlock(lines[index])) {
          parts.push(lines[index].trim());
          index += 1;
        }
        list.items.push(parts.join("\n"));
      }
      blocks.push(list);
      continue;
    }
    const paragraph: string[] = [];
    while (index < lines.length && lines[index].trim() && !startsBlock(lines[index])) paragraph.push(lines[index++]);
    blocks.push({ kind: "paragraph", text: paragraph.join("\n") });
  }
  return blocks;
}

/** `code` and **bold** spans of one block's text; everything else is text. */
export function inlineSpans(text: string): InlineSpan[] {
  const spans: InlineSpan[] = [];
  let plain = "";
  let index = 0;
  const flush = () => {
    if (plain) spans.push({ kind: "text", text: plain });
    plain = "";
  };
  while (index < text.length) {
    if (text[index] === "`") {
      const end = text.indexOf("`", index + 1);
      if (end > index + 1) {
        flush();
        spans.push({ kind: "code", text: text.slice(index + 1, end) });
        index = end + 1;
        continue;
      }
    } else if (text.startsWith("**", index)) {
      const end = text.indexOf("**", index + 2);
      if (end > index + 2) {
        flush();
        spans.push({ kind: "bold", text: text.slice(index + 2, end) });
        index = end + 2;
        continue;
      }
    }
    plain += text[index];
    index += 1;
  }
  flush();
  return spans;
}
