// A static check of the end-to-end files: inside `driver.wait(...)` every read of page elements goes through the
// harness's pageRead (or its located/locatedWhen conditions). A bare findElements/getAttribute/... or one of
// selenium's `until` conditions throws when the page draws the element anew while it is read, which fails the
// wait at once instead of asking again.

// WebElement and WebDriver reads that fail on an element the page replaced.
const BARE_READ =
  /\.(findElements?|getAttribute|getDomAttribute|getProperty|getText|getTagName|getCssValue|getRect|getId|isDisplayed|isEnabled|isSelected)\s*\(|\buntil\.\w+/g;
const WAIT_CALL = /\.wait\s*\(/g;
const TOLERANT_CALL = /\bpageRead\s*\(/g;

// The source with comments, strings, template literals and regular expression literals blanked out (newlines
// kept), so that script text run in the page and words in comments do not count.
export function codeOnly(source) {
  const out = source.split("");
  const blank = (from, to) => {
    for (let i = from; i < to; i += 1) if (out[i] !== "\n") out[i] = " ";
  };
  let previous = ""; // the last significant character of code, to tell a regular expression from a division
  for (let i = 0; i < source.length; ) {
    const c = source[i];
    const next = source[i + 1];
    if (c === "/" && next === "/") {
      const end = source.indexOf("\n", i);
      const stop = end < 0 ? source.length : end;
      blank(i, stop);
      i = stop;
    } else if (c === "/" && next === "*") {
      const end = source.indexOf("*/", i + 2);
      const stop = end < 0 ? source.length : end + 2;
      blank(i, stop);
      i = stop;
    } else if (c === '"' || c === "'" || c === "`" || (c === "/" && (previous === "" || /[(,=:[!&|?{};+\-*%<>~^]/.test(previous)))) {
      let j = i + 1;
      let inClass = false;
      while (j < source.length) {
        const d = source[j];
        if (d === "\\") {
          j += 2;
          continue;
        }
        if (c === "/" && d === "[") inClass = true;
        else if (c === "/" && d === "]") inClass = false;
        else if (d === c && !(c === "/" && inClass)) break;
        else if (d === "\n" && c !== "`") break;
        j += 1;
      }
      blank(i + 1, j);
      i = j + 1;
      previous = c === "/" ? "x" : '"';
    } else {
      if (!/\s/.test(c)) previous = c;
      i += 1;
    }
  }
  return out.join("");
}

// Where the call whose "(" stands at `open` ends (just after its ")").
function callEnd(code, open) {
  let depth = 0;
  for (let i = open; i < code.length; i += 1) {
    if (code[i] === "(") depth += 1;
    else if (code[i] === ")" && --depth === 0) return i + 1;
  }
  return code.length;
}

function spans(code, call) {
  return [...code.matchAll(call)].map((match) => {
    const open = match.index + match[0].length - 1;
    return [open, callEnd(code, open)];
  });
}

/** The bare reads inside driver.wait(...) calls of one file's source: [{ line, read }], in source order. */
export function bareReadsInWaits(source) {
  const code = codeOnly(source);
  const waits = spans(code, WAIT_CALL);
  const tolerant = spans(code, TOLERANT_CALL);
  const inside = (at, list) => list.some(([from, to]) => at > from && at < to);
  const found = [];
  for (const match of code.matchAll(BARE_READ)) {
    if (!inside(match.index, waits) || inside(match.index, tolerant)) continue;
    const line = code.slice(0, match.index).split("\n").length;
    found.push({ line, read: match[0].replace(/\s*\($/, "").replace(/^\./, "") });
  }
  return found;
}

/** One sentence per bare read of the files ({ name, source }), naming the file and line. */
export function waitLintFindings(files) {
  return files.flatMap(({ name, source }) =>
    bareReadsInWaits(source).map(
      ({ line, read }) => `${name}:${line}: ${read} inside driver.wait fails on an element the page draws anew; read it through the harness's pageRead (or located/locatedWhen).`,
    ),
  );
}
