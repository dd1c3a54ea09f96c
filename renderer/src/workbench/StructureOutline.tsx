// The Structure tool window's list: the active tab's statements, each a button that moves the editor to it.

import { useMemo } from "react";
import { outline } from "../sql/statements";
import { sqlEditorState } from "../sql/syntax";

export function StructureOutline({ sql, onGo }: { sql: string; onGo(offset: number): void }) {
  const entries = useMemo(() => outline(sqlEditorState(sql)), [sql]);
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
