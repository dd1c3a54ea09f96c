// The page's entry: sets the theme, starts the workspace load, and renders the workbench into the window.
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { recordCommands, sendCommand } from "./bridge/callCommand";
import { flushBeforeInput } from "./bridge/afterFrame";
import { shell } from "./bridge/shell";
import { defaultStorage } from "./preferences/storage";
import { armFault, disarmFault } from "./testing/faults";
import { applyStartTheme } from "./preferences/rootAttributes";
import { startWorkspaceLoad, workspaceLoadAnswered } from "./workspace/earlyLoad";
import { RootErrorBoundary } from "./workbench/RootErrorBoundary";
import { Workbench } from "./workbench/Workbench";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/workbench.css";
import "./styles/menus.css";
import "./styles/dialogs.css";
import "./styles/projects.css";
import "./styles/editor.css";
import "./styles/services.css";
import "./styles/schemaTools.css";

performance.mark("sorvel-script-start");

// The page has no inline script, so the theme is set here, before the first render.
applyStartTheme(defaultStorage());
flushBeforeInput(window);
// The native side reads the workspace while the workbench renders.
if (shell()) startWorkspaceLoad();

// The end-to-end harness reaches the bridge client only in windows the test
// harness started for automation.
if (shell()?.automation) {
  // The commands sent since the harness asked, with the page's wall-clock time of each and small arguments.
  const sent: { command: string; at: number; args?: unknown }[] = [];
  const recordSentCommands = () => {
    sent.length = 0;
    recordCommands((command, args) => {
      const text = JSON.stringify(args);
      sent.push({ command, at: performance.timeOrigin + performance.now(), ...(text.length <= 1024 ? { args: JSON.parse(text) } : {}) });
    });
  };
  const sentCommands = () => sent.slice();
  // The start-frame recorder is a chunk of its own, fetched only here: it starts with the first frames, long before
  // the workspace's answer can lift the cover, and answers empty until then.
  let startFrames: () => unknown[] = () => [];
  void import("./testing/startFrames").then(({ recordStartFrames }) => {
    startFrames = recordStartFrames();
  });
  (window as unknown as { __sorvelTest: unknown }).__sorvelTest = {
    callCommand: sendCommand,
    armFault,
    disarmFault,
    recordSentCommands,
    sentCommands,
    startFrames: () => startFrames(),
  };
}

const root = document.getElementById("root");
if (root) {
  const reactRoot = createRoot(root);
  const render = () =>
    reactRoot.render(
      <StrictMode>
        <RootErrorBoundary>
          <Workbench />
        </RootErrorBoundary>
      </StrictMode>,
    );
  // With the workspace's reply already in, the first render runs now and restores the project itself (its first
  // commit is the project's); the window's first frame is the project's, without a frame of the cover before it.
  if (workspaceLoadAnswered()) flushSync(render);
  else render();
}
