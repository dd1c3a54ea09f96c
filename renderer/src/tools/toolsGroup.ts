// The window's tool requests: which database tool is open, on which data source snapshot. The controller reads the
// latest value synchronously through the reference; a change renders the window.
import { useCallback, useRef, useState } from "react";
import type { ToolRequestState } from "./databaseTools";

const CLOSED: ToolRequestState = Object.freeze({ schemaTool: null, serverMonitor: null, ddlExport: null, pgTool: null });

export function useToolsGroup() {
  const [requests, setState] = useState<ToolRequestState>(CLOSED);
  const latest = useRef<ToolRequestState>(CLOSED);
  const setRequests = useCallback((change: Partial<ToolRequestState>) => {
    latest.current = { ...latest.current, ...change };
    setState(latest.current);
  }, []);
  return {
    ...requests,
    schemaTools: requests.schemaTool,
    requests: latest,
    setRequests,
  };
}

export type ToolsGroup = ReturnType<typeof useToolsGroup>;
