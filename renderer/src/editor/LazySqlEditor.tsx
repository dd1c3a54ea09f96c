// The SQL editor from its own chunk (CodeMirror and Lezer come with it). The chunk is asked for once the editor's
// stand-in has been painted, so the workbench paints its project without waiting for the chunk's evaluation; until
// the editor mounts, the stand-in shows the console's text and keeps the keys typed into it.
import { forwardRef, lazy, Suspense, useEffect, useRef, useState, type Ref } from "react";
import { EditorStandIn } from "./EditorStandIn";
import type { SqlEditorHandle, SqlEditorProps } from "./SqlEditor";
import { lazyModule } from "../common/lazyModule";
import { normalizeView } from "../records/editorView";
import { applyTypedText, emptyTypedAhead, type TypedAhead } from "./typedAhead";

/** The editor's chunk: asked for once the stand-in has been painted, not by the first render. */
export const editorModule = lazyModule(() => import("./SqlEditor"));
/** Settles once the editor's chunk has been evaluated (or failed to load, which the error boundary shows). */
export const editorLoading = editorModule.arrived();
const LateEditor = lazy(() => editorLoading.then((module) => ({ default: module.SqlEditor })));

/** Asks for the editor's chunk, once; a failure reaches the editor's place through `editorLoading`. */
export function loadEditor(): void {
  editorModule.load().catch(() => undefined);
}

export function editorLoaded(): boolean {
  return editorModule.current() !== null;
}

/**
 * Keys the stand-in kept that no editor took (its tab was left before the chunk came) go into the console's text,
 * at the caret the editor would have opened with, as the editor would have applied them.
 */
function keepTypedKeys(props: SqlEditorProps, typed: TypedAhead): void {
  const keys = typed.keys.splice(0);
  if (keys.length === 0 || props.readOnly) return;
  const length = props.value.length;
  const view = normalizeView(props.initialView, length);
  const request = props.selectionRequest;
  const selection = request ? { anchor: request.from, head: request.to } : view.ranges[view.mainIndex];
  const { text, caret } = applyTypedText(props.value, selection, keys);
  props.onChange?.(text, props.sessionId);
  props.onViewChange?.({ ranges: [{ anchor: caret, head: caret }], mainIndex: 0, scrollTop: view.scrollTop, scrollLeft: view.scrollLeft }, props.sessionId);
}

function LazySqlEditorView(props: SqlEditorProps, ref: Ref<SqlEditorHandle>) {
  // Chosen once per mount: changing from one way to the other would mount the editor again.
  const [late] = useState(() => (editorLoaded() ? null : emptyTypedAhead()));
  const latest = useRef(props);
  latest.current = props;
  useEffect(() => {
    if (!late) return;
    return () => keepTypedKeys(latest.current, late);
  }, [late]);
  if (!late) {
    const { SqlEditor } = editorModule.current()!;
    return <SqlEditor ref={ref} {...props} />;
  }
  return (
    <Suspense fallback={<EditorStandIn text={props.value} typed={late} onPainted={loadEditor} />}>
      <LateEditor ref={ref} {...props} typedAhead={late} />
    </Suspense>
  );
}

export const LazySqlEditor = forwardRef(LazySqlEditorView);
