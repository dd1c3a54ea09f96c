// The Structure tool window's list: the active tab's statements, each a button that moves the editor to it.

import { useMemo } from "react";
import { lazyModule, useLazyModule } from "../common/lazyModule";

// The outline parses the text: the parser comes when the window is first shown, not with the first render.
const outlineModule = lazyModule(() => import("../sql/outlineText"));

export function StructureOutline({ sql, onGo }: { sql: string; onGo(offset: number): void }) {
  const parser = useLazyModule(outlineModule);
  const entries = useMemo(() => (parser ? parser.outlineOf(sql) : null), [parser, sql]);
  if (!entries) return null;
  if (entries.length === 0) return <p className="note">No SQL statements.</p>;
  return (
    <ol className="structure-outline">
      {entries.map((entry, index) => (
        <li key={`${entry.offset}`}>
          <button type="button" className="outline-entry" onClick={() => onGo(entry.offset)}>
            <span className="outline-number">{index + 1}</span>
            <span>{entry.label}</span>
          </button>
        </li>
      ))}
    </ol>
  );
}
