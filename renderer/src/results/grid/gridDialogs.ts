// The grid's dialogs, each fetched the first time it is shown.
import { lazy } from "react";

export const GridCellDialog = lazy(() => import("./GridCellDialog"));
export const GridFilterDialog = lazy(() => import("./GridFilterDialog"));
export const RecordInspector = lazy(() => import("./RecordInspector"));
export const GridImportDialog = lazy(() => import("./GridImportDialog"));
export const GridExportDialog = lazy(() => import("./GridExportDialog"));
export const ValueViewer = lazy(() => import("./ValueViewer"));
