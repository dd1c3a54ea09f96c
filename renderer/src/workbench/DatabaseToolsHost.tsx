// Mounts the backup, restore and DDL export dialogs for the window's open tool request and passes their calls to
// the database-tools controller, which files each operation in the activity list.

import { lazy } from "react";
import { DialogShell } from "../ui/DialogShell";
import type { AppContext } from "./appContext";
import { commands } from "../api/commands";

const PgToolsDialog = lazy(() => import("../tools/PgToolsDialog").then((module) => ({ default: module.PgToolsDialog })));
const DdlExportDialog = lazy(() => import("../tools/DdlExportDialog").then((module) => ({ default: module.DdlExportDialog })));

export function DatabaseToolsHost({ app }: { app: AppContext }) {
  const { tools, sources, jobs } = app.workspace;
  const { databaseTools } = app;
  const profile = (id: string) => sources.profiles.find((source) => source.id === id) ?? null;
  const background = (close: () => void) => () => {
    close();
    app.resultActions.showActivity();
  };

  const pg = tools.pgTool;
  const pgSource = pg ? profile(pg.sourceId) : null;
  const ddl = tools.ddlExport;
  const ddlSource = ddl ? profile(ddl.sourceId) : null;
  return (
    <>
      {pg && pgSource && (
        <DialogShell onClose={databaseTools.closePgTool}>
          <PgToolsDialog
            calls={commands}
            key={`${pg.mode}:${pg.sourceId}:${pg.generation}`}
            mode={pg.mode}
            sourceName={pgSource.config.name}
            target={`${pgSource.config.database} @ ${pgSource.config.host}:${pgSource.config.port}`}
            initialScope={pg.scope}
            sshEnabled={Boolean(pgSource.config.ssh?.enabled)}
            onBackup={databaseTools.backupDatabase}
            onRestore={databaseTools.restoreDatabase}
            onCancel={async (requestId) => {
              await jobs.activity.cancel(requestId);
              const job = jobs.activity.jobs.find((entry) => entry.id === requestId);
              if (job?.state === "running" && job.detail) throw new Error(job.detail);
            }}
            onBackground={background(databaseTools.closePgTool)}
            onClose={databaseTools.closePgTool}
          />
        </DialogShell>
      )}
      {ddl && ddlSource && (
        <DialogShell onClose={databaseTools.closeDdlExport}>
          <DdlExportDialog
            key={`${ddl.sourceId}:${ddl.generation}`}
            sourceName={ddlSource.config.name}
            database={ddlSource.config.database}
            initialScope={ddl.scope}
            onExport={databaseTools.exportDdl}
            onBackground={background(databaseTools.closeDdlExport)}
            onClose={databaseTools.closeDdlExport}
          />
        </DialogShell>
      )}
    </>
  );
}
