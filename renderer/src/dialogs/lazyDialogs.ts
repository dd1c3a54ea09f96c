// The dialogs loaded on first use, so the first window paints without their code.
import { lazy } from "react";

// Each dialog is its own chunk, fetched the first time it is shown.
export const GettingStarted = lazy(() => import("./GettingStarted").then((module) => ({ default: module.GettingStarted })));
export const ProjectDialog = lazy(() =>
  import("../workspace/ProjectDialog").then((module) => ({ default: module.ProjectDialog })),
);
export const ProjectTransferDialog = lazy(() =>
  import("../projectTransfer/ProjectTransferDialog").then((module) => ({ default: module.ProjectTransferDialog })),
);
export const PreferencesDialog = lazy(() =>
  import("./PreferencesDialog").then((module) => ({ default: module.PreferencesDialog })),
);
export const CompletionSettings = lazy(() =>
  import("./CompletionSettings").then((module) => ({ default: module.CompletionSettings })),
);
export const RecoveryDialog = lazy(() => import("./RecoveryDialog").then((module) => ({ default: module.RecoveryDialog })));
export const UpdateDialog = lazy(() => import("./UpdateDialog").then((module) => ({ default: module.UpdateDialog })));
export const SupportDiagnostics = lazy(() =>
  import("./SupportDiagnostics").then((module) => ({ default: module.SupportDiagnostics })),
);
export const AiSettings = lazy(() => import("../ai/dialogs/AiSettings").then((module) => ({ default: module.AiSettings })));
