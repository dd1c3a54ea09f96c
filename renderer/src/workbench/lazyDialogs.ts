// The dialogs loaded on first use, so the first window paints without their code.
import { lazy } from "react";

// Each dialog is its own chunk, fetched the first time it is shown.
export const GettingStarted = lazy(() => import("../dialogs/GettingStarted").then((module) => ({ default: module.GettingStarted })));
export const ProjectDialog = lazy(() =>
  import("./ProjectDialog").then((module) => ({ default: module.ProjectDialog })),
);
export const ProjectTransferDialog = lazy(() =>
  import("../projectTransfer/ProjectTransferDialog").then((module) => ({ default: module.ProjectTransferDialog })),
);
export const PreferencesDialog = lazy(() =>
  import("../dialogs/PreferencesDialog").then((module) => ({ default: module.PreferencesDialog })),
);
export const CompletionSettings = lazy(() =>
  import("../dialogs/CompletionSettings").then((module) => ({ default: module.CompletionSettings })),
);
export const RecoveryDialog = lazy(() => import("../dialogs/RecoveryDialog").then((module) => ({ default: module.RecoveryDialog })));
export const UpdateDialog = lazy(() => import("../dialogs/UpdateDialog").then((module) => ({ default: module.UpdateDialog })));
export const SupportDiagnostics = lazy(() =>
  import("../dialogs/SupportDiagnostics").then((module) => ({ default: module.SupportDiagnostics })),
);
export const AiSettings = lazy(() => import("../ai/dialogs/AiSettings").then((module) => ({ default: module.AiSettings })));
