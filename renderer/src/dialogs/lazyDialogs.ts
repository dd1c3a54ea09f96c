import { lazy } from "react";

// Each dialog is its own chunk, fetched the first time it is shown.
export const GettingStarted = lazy(() => import("./GettingStarted").then((module) => ({ default: module.GettingStarted })));
export const ProjectDialog = lazy(() =>
  import("../workspace/ProjectDialog").then((module) => ({ default: module.ProjectDialog })),
);
export const ProjectTransferDialog = lazy(() =>
  import("../projectTransfer/ProjectTransferDialog").then((module) => ({ default: module.ProjectTransferDialog })),
);
export const UpdateDialog = lazy(() => import("./UpdateDialog").then((module) => ({ default: module.UpdateDialog })));
export const SupportDiagnostics = lazy(() =>
  import("./SupportDiagnostics").then((module) => ({ default: module.SupportDiagnostics })),
);
