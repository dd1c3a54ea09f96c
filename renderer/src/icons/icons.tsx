// The interface's own icons, drawn as SVG paths through the one icon factory.
import { createIcon } from "./createIcon";

export const DatabaseIcon = createIcon(
  "DatabaseIcon",
  <>
    <ellipse cx="8" cy="3.5" rx="5" ry="1.8" />
    <path d="M3 3.5v3c0 1 2.2 1.8 5 1.8s5-.8 5-1.8v-3" />
    <path d="M3 6.5v3c0 1 2.2 1.8 5 1.8s5-.8 5-1.8v-3" />
    <path d="M3 9.5v3c0 1 2.2 1.8 5 1.8s5-.8 5-1.8v-3" />
  </>,
);

export const TableIcon = createIcon(
  "TableIcon",
  <>
    <rect x="2" y="2.5" width="12" height="3" fill="currentColor" fillOpacity="0.12" stroke="none" />
    <rect x="2" y="2.5" width="12" height="11" rx="1.5" />
    <path d="M2 5.5h12M2 9.5h12M6 5.5v8" />
  </>,
);

export const SchemaIcon = createIcon(
  "SchemaIcon",
  <>
    <rect x="6" y="1.5" width="4" height="3.5" rx="0.8" style={{ stroke: "var(--sorvel-source-icon, #40b6e0)" }} />
    <rect x="1.5" y="10" width="5" height="4.5" rx="0.8" />
    <rect x="9.5" y="10" width="5" height="4.5" rx="0.8" />
    <path d="M8 5v2.5M4 10V7.5h8V10" />
  </>,
);

export const ColumnIcon = createIcon(
  "ColumnIcon",
  <>
    <rect x="2.5" y="2.5" width="11" height="11" rx="1.2" />
    <path d="M8 2.5v11" />
  </>,
);

export const PrimaryKeyIcon = createIcon(
  "PrimaryKeyIcon",
  <g style={{ stroke: "var(--sorvel-key-icon, #d4b05c)" }}>
    <circle cx="5" cy="8" r="2.8" />
    <path d="M7.8 8h6M11.5 8v2.5M13.8 8v2" />
  </g>,
);

export const FolderIcon = createIcon(
  "FolderIcon",
  <path d="M1.8 4.2c0-.7.5-1.2 1.2-1.2h3.2l1.5 1.7h5.3c.7 0 1.2.5 1.2 1.2v6.3c0 .7-.5 1.2-1.2 1.2H3c-.7 0-1.2-.5-1.2-1.2z" />,
);

export const ServicesIcon = createIcon(
  "ServicesIcon",
  <>
    <path d="M8 1.5l5.6 3.2v6.6L8 14.5l-5.6-3.2V4.7z" />
    <path d="M6.8 5.8v4.4L10.3 8z" />
  </>,
);

export const OutputIcon = createIcon(
  "OutputIcon",
  <>
    <rect x="1.5" y="2.5" width="13" height="11" rx="1.5" />
    <path d="M4 6.5l2 1.7-2 1.7M7.5 10.5h4" />
  </>,
);

export const QueryConsoleIcon = createIcon(
  "QueryConsoleIcon",
  <>
    <path d="M3 1.8h6.5l3.5 3.5v8.9H3z" />
    <path d="M9.5 1.8v3.5H13" />
    <path d="M5 8.5l1.8 1.5L5 11.5" style={{ stroke: "var(--sorvel-source-icon, #40b6e0)" }} />
  </>,
);

export const RunIcon = createIcon(
  "RunIcon",
  <path
    d="M4.5 2.8v10.4L12.8 8z"
    style={{ stroke: "var(--sorvel-run-icon, #59a869)", fill: "var(--sorvel-run-icon, #59a869)", fillOpacity: 0.08 }}
  />,
);

export const StopIcon = createIcon("StopIcon", <rect x="3.5" y="3.5" width="9" height="9" rx="1.5" fill="currentColor" stroke="none" />);

export const RefreshIcon = createIcon(
  "RefreshIcon",
  <>
    <path d="M13 6.5A5.2 5.2 0 0 0 3.6 4.6M3 9.5a5.2 5.2 0 0 0 9.4 1.9" />
    <path d="M3.4 2.2v2.6H6M12.6 13.8v-2.6H10" />
  </>,
);

export const HistoryIcon = createIcon(
  "HistoryIcon",
  <>
    <circle cx="8" cy="8" r="6" />
    <path d="M8 4.5V8l2.5 1.5" />
  </>,
);

export const SettingsIcon = createIcon(
  "SettingsIcon",
  <>
    <path d="M8 1.5l1.2 1.6 2-.4.5 2 1.8 1-.8 1.8.8 1.8-1.8 1-.5 2-2-.4L8 14.5l-1.2-1.6-2 .4-.5-2-1.8-1L3.3 8l-.8-1.8 1.8-1 .5-2 2 .4z" />
    <circle cx="8" cy="8" r="2.2" />
  </>,
);
