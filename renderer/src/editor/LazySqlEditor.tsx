// The SQL editor from its own chunk (CodeMirror and Lezer come with it). The import starts as this module is
// evaluated, beside the window's first render, so the workbench paints its project without waiting for it; until the
// editor mounts, its stand-in shows the console's text and keeps the keys typed into it.
import { forwardRef, lazy, Suspense, useState, type Ref } from "react";
import { EditorStandIn } from "./EditorStandIn";
import type { SqlEditorHandle, SqlEditorProps } from "./SqlEditor";
import { emptyTypedAhead } from "./typedAhead";

type EditorModule = typeof import("./SqlEditor");

let loaded: EditorModule | null = null;
/** Settles once the editor's chunk has been evaluated. */
export const editorLoading: Promise<EditorModule> = import("./SqlEditor").then((module) => (loaded = module));
const LateEditor = lazy(() => editorLoading.then((module) => ({ default: module.SqlEditor })));

export function editorLoaded(): boolean {
  return loaded !== null;
}

function LazySqlEditorView(props: SqlEditorProps, ref: Ref<SqlEditorHandle>) {
  // Chosen once per mount: changing from one way to the other would mount the editor again.
  const [late] = useState(() => (loaded ? null : emptyTypedAhead()));
  if (!late) {
    const { SqlEditor } = loaded as EditorModule;
    return <SqlEditor ref={ref} {...props} />;
  }
  return (
    <Suspense fallback={<EditorStandIn text={props.value} typed={late} />}>
      <LateEditor ref={ref} {...props} typedAhead={late} />
    </Suspense>
  );
}

export const LazySqlEditor = forwardRef(LazySqlEditorView);
