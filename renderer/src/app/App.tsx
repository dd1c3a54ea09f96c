import { useEffect, useState } from "react";
import { commands } from "../bridge/commands";
import { isShellAvailable } from "../bridge/shell";

interface UpdateStatus {
  currentVersion: string;
}

/** The first screen, shown until the workbench takes over the window. */
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void commands.updateStatus().then((result) => {
      if (!live) return;
      if (result.ok) setVersion((result.value as UpdateStatus).currentVersion);
      else setProblem(result.error.message);
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="first-screen" data-testid="first-screen">
      <h1>Sorvel</h1>
      <p className="tagline">A PostgreSQL desktop workspace with schema-aware SQL completion</p>
      {version && <p className="version">Version {version}</p>}
      {problem && <p className="problem" role="alert">{problem}</p>}
      {!isShellAvailable() && <p className="problem">Open this page in the Sorvel application.</p>}
    </main>
  );
}
