import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { callCommand } from "./bridge/callCommand";
import { shell } from "./bridge/shell";
import "./app/app.css";

// The end-to-end harness reaches the bridge client only in windows the test
// harness started for automation.
if (shell()?.automation) {
  (window as unknown as { __sorvelTest: unknown }).__sorvelTest = { callCommand };
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
