// The window's tool requests: the database tools' dialogs open in the window's modal slot, the server-activity view
// (a Services view, not a dialog) is kept here. The controller reads the latest requests synchronously through the
// reference; a change renders the window.
import { useCallback, useRef, useState } from "react";
import type { ToolRequestState } from "./databaseTools";
import type { DdlExportRequest, PgToolRequest, SchemaToolRequest } from "./toolRequests";

/** A database tool's dialog, open in the window's modal slot. */
export type ToolDialog =
  | { kind: "backupRestore"; request: PgToolRequest }
  | { kind: "ddlExport"; request: DdlExportRequest }
  | { kind: "schemaTool"; request: SchemaToolRequest };

/** The window's modal slot as the tools use it. */
export interface ToolSlot {
  modal: { kind: string } | null;
  modalRef: { readonly current: { kind: string } | null };
  open(dialog: ToolDialog): void;
  close(kind: ToolDialog["kind"]): void;
}

type RequestOf = { [D in ToolDialog as D["kind"]]: D["request"] };

/** The request of the tool dialog the slot holds, else null. */
function toolRequest<K extends keyof RequestOf>(modal: { kind: string } | null, kind: K): RequestOf[K] | null {
  return modal?.kind === kind ? ((modal as ToolDialog).request as RequestOf[K]) : null;
}

function requestsOf(modal: { kind: string } | null, serverMonitor: ToolRequestState["serverMonitor"]): ToolRequestState {
  return {
    schemaTool: toolRequest(modal, "schemaTool"),
    ddlExport: toolRequest(modal, "ddlExport"),
    pgTool: toolRequest(modal, "backupRestore"),
    serverMonitor,
  };
}

const SLOT_KINDS = { schemaTool: "schemaTool", ddlExport: "ddlExport", pgTool: "backupRestore" } as const;

export function useToolsGroup(slot: ToolSlot) {
  const [serverMonitor, setServerMonitor] = useState<ToolRequestState["serverMonitor"]>(null);
  const monitorRef = useRef<ToolRequestState["serverMonitor"]>(null);
  const slotRef = useRef(slot);
  slotRef.current = slot;
  const [requests] = useState(() => ({
    get current(): ToolRequestState {
      return requestsOf(slotRef.current.modalRef.current, monitorRef.current);
    },
  }));
  const setRequests = useCallback((change: Partial<ToolRequestState>) => {
    const { open, close } = slotRef.current;
    if ("serverMonitor" in change) {
      monitorRef.current = change.serverMonitor ?? null;
      setServerMonitor(monitorRef.current);
    }
    for (const key of ["schemaTool", "ddlExport", "pgTool"] as const) {
      if (!(key in change)) continue;
      const request = change[key];
      const kind = SLOT_KINDS[key];
      if (request) open({ kind, request } as ToolDialog);
      else close(kind);
    }
  }, []);
  const shown = requestsOf(slot.modal, serverMonitor);
  return {
    ...shown,
    schemaTools: shown.schemaTool,
    requests,
    setRequests,
  };
}

export type ToolsGroup = ReturnType<typeof useToolsGroup>;
