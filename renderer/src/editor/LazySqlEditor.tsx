// The SQL editor from its own chunk (CodeMirror and Lezer come with it). The chunk is asked for once the editor's
// stand-in has been painted, so the workbench paints its project without waiting for the chunk's evaluation; until
// the editor mounts, the stand-in shows the console's text and keeps the keys typed into it.
import { forwardRef, lazy, Suspense, useState, type Ref } from "react";
import { EditorStandIn } from "./EditorStandIn";
import type { SqlEditorHandle, SqlEditorProps } from "./SqlEditor";
import { emptyTypedAhead } from "./typedAhead";

type EditorModule = typeof import("./SqlEditor");

let loaded: EditorModule | null = null;
let settle: { resolve(module: EditorModule): void; reject(error: unknown): void } | null = null;
/** Settles once the editor's chunk has been evaluated (or failed to load, which the error boundary shows). */
export const editorLoading = new Promise<EditorModule>((resolve, reject) => (settle = { resolve, reject }));
const LateEditor = lazy(() => editorLoading.then((module) => ({ default: module.SqlEditor })));

/** Asks for the editor's chunk, once. */
export function loadEditor(): void {
  const pending = settle;
  if (!pending) return;
  settle = null;
  import("./SqlEditor").then((module) => {
    loaded = module;
    pending.resolve(module);
  }, pending.reject);
}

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
    <Suspense fallback={<EditorStandIn text={props.value} typed={late} onPainted={loadEditor} />}>
      <LateEditor ref={ref} {...props} typedAhead={late} />
    </Suspense>
  );
}

export const LazySqlEditor = forwardRef(LazySqlEditorView);
