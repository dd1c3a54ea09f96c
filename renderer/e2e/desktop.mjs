// The program's own X windows on the test display (its windows, GTK's file choosers and their questions), driven
// with xdotool and read with xwininfo and xprop. A dialog is found by what it is, its title and role, and takes
// keys once it is viewable and holds the input focus; no step waits for a time to pass.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { buildDir, display, waitFor } from "./harness.mjs";

const WAIT = 30000;

// GTK's role of its file chooser dialogs (open, save and folder choosers alike).
export const FILE_CHOOSER_ROLE = "GtkFileChooserDialog";

function x11(program, args) {
  return execFileSync(program, args, {
    env: { ...process.env, DISPLAY: display() },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  }).trim();
}

/** Runs xdotool on the test display and answers what it printed. */
export const xdotool = (...args) => x11("xdotool", args);

// A window's description, or "" when it went away meanwhile (X answers BadWindow).
function described(program, args) {
  try {
    return x11(program, args);
  } catch {
    return "";
  }
}

// The ids xdotool's search answers; none when nothing matches or a window vanished under the search.
function search(...args) {
  return described("xdotool", ["search", ...args]).split("\n").filter(Boolean);
}

/** The program's visible X windows. */
export const windowsOf = (pid) => search("--onlyvisible", "--pid", String(pid));

/** The program's visible X windows whose title is exactly `title` (--all: every condition, not any). */
export const windowsTitled = (pid, title) =>
  search("--all", "--onlyvisible", "--pid", String(pid), "--name", `^${title.replace(/[\\^$.*+?()[\]{}|]/g, "\\$&")}$`);

/** A window's role (WM_WINDOW_ROLE), or "" when it has none. */
export const windowRole = (id) => /= "(.*)"$/.exec(described("xprop", ["-id", id, "WM_WINDOW_ROLE"]))?.[1] ?? "";

/** The window a window stands over (WM_TRANSIENT_FOR), as a decimal id like xdotool's, or "". */
export function transientFor(id) {
  const hex = /window id # (0x[0-9a-f]+)/i.exec(described("xprop", ["-id", id, "WM_TRANSIENT_FOR"]))?.[1];
  return hex ? String(Number(hex)) : "";
}

/** Whether the window bypasses the window manager (popups: menus, a name field's completion). */
export const isPopup = (id) => /Override Redirect State:\s*yes/.test(described("xwininfo", ["-id", id]));

const viewable = (id) => /Map State:\s*IsViewable/.test(described("xwininfo", ["-id", id]));
const focused = () => described("xdotool", ["getwindowfocus", "-f"]);

/** Gives the window the input focus and answers once it holds it (keys sent then go to it). */
export async function focusWindow(id, timeout = WAIT) {
  await waitFor(`window ${id} to hold the input focus`, () => {
    if (!viewable(id)) return false;
    if (focused() !== id) described("xdotool", ["windowfocus", "--sync", id]);
    return focused() === id;
  }, timeout);
  return id;
}

/**
 * The program's dialog titled `title` of that role (GTK's file choosers by default), once it is viewable and
 * holds the input focus; answers its id.
 */
export async function dialogWindow(pid, title, { role = FILE_CHOOSER_ROLE, timeout = WAIT } = {}) {
  const id = await waitFor(`the "${title}" dialog`, () =>
    windowsTitled(pid, title).find((each) => viewable(each) && (role === null || windowRole(each) === role)),
  timeout);
  return focusWindow(id, timeout);
}

/** The program's file choosers shown, whatever their title. */
export const choosersOf = (pid) => windowsOf(pid).filter((id) => windowRole(id) === FILE_CHOOSER_ROLE);

/** The questions a dialog asks over itself (a file chooser's "replace?"): its transient windows that are no popups. */
export const questionsOver = (pid, dialog) =>
  windowsOf(pid).filter((id) => id !== dialog && transientFor(id) === dialog && !isPopup(id));

// GTK's location field shows its text and its completion in idle callbacks that no X property tells about: the
// keys wait these moments after "/" opens it and before Return accepts it.
const LOCATION_FIELD_OPENS_MS = 400;
const LOCATION_FIELD_COMPLETES_MS = 200;

/**
 * Types a whole path into the focused file chooser and accepts it. In an open or folder chooser a typed "/" opens
 * the location field; a save dialog's name field takes a path as it is (the "/" is then replaced).
 */
export async function typePathInChooser(path) {
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  xdotool("type", "/");
  await pause(LOCATION_FIELD_OPENS_MS);
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("type", "--delay", "20", path);
  await pause(LOCATION_FIELD_COMPLETES_MS);
  xdotool("key", "Return");
}

/** The titles of the program's visible windows, sorted. */
export const windowTitles = (pid) => windowsOf(pid).map((id) => described("xdotool", ["getwindowname", id])).sort();

/** The X window of the program's window with this title; looks again while a window is being made or destroyed. */
export function xWindowTitled(pid, title) {
  for (let attempt = 1; ; attempt++) {
    const [id] = windowsTitled(pid, title);
    if (id) return id;
    if (attempt >= 30) throw new Error(`no window titled ${title}`);
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
  }
}

/** Closes the window as a window manager's close button does. */
export function pressCloseButton(pid, title) {
  execFileSync(join(buildDir, "tools", "sorvel_close_window"), [xWindowTitled(pid, title)], {
    env: { ...process.env, DISPLAY: display() },
  });
}
