/** The parts of a key event the shortcut table reads. */
export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/**
 * Turns a key press into a command id. "Cmd" is the command or the control
 * key, so on Linux Ctrl plays both parts; the first matching row wins.
 */
export function shortcutCommand(event: KeyLike): string | null {
  const key = event.key.toLowerCase();
  const code = event.code;
  const cmd = event.metaKey || event.ctrlKey;
  const control = event.ctrlKey && !event.metaKey;
  const option = event.altKey;
  const shift = event.shiftKey;

  if (cmd && !shift && !option && key === ",") return "app.preferences";
  if (cmd && shift && key === "a") return "navigate.findAction";
  if (cmd && shift && key === "t") return "file.reopenTab";
  if (cmd && option && (key === "l" || code === "KeyL")) return "code.format";
  if (cmd && !option && !shift && key === "l") return "navigate.gotoLine";
  if (option && key === "f7") return "navigate.findUsages";
  if (cmd && !option && (key === "[" || key === "]")) return key === "[" ? "navigate.back" : "navigate.forward";
  if (cmd && !option && !shift && (key === "b" || code === "KeyB")) return "navigate.declaration";
  if (option && shift && !cmd && (key === "b" || code === "KeyB")) return "navigate.selectInDatabase";
  if (!option && !shift && ((key === "f1" && !cmd) || (control && key === "j"))) return "code.documentation";
  if (cmd && !option && (key === "/" || code === "Slash")) return "code.toggleComment";
  if (cmd && (key === "f" || code === "KeyF")) return option ? "edit.replace" : "edit.find";
  if (control && !option && (key === " " || code === "Space")) return shift ? "code.completeSmart" : "code.complete";
  if (cmd && !option && key === "n") return "file.newQuery";
  if (cmd && !option && key === "o") return "file.openSql";
  if (cmd && !option && key === "s") return shift ? "file.saveSqlAs" : "file.saveSql";
  if ((cmd && !option && key === "w") || (event.ctrlKey && key === "f4")) return "file.closeTab";
  if (cmd && shift && (code === "BracketRight" || code === "BracketLeft")) {
    return code === "BracketRight" ? "navigate.nextTab" : "navigate.previousTab";
  }
  if (control && !option && (key === "arrowleft" || key === "arrowright")) {
    return key === "arrowleft" ? "navigate.previousTab" : "navigate.nextTab";
  }
  // WebKitGTK names Ctrl+Shift+Tab "Unidentified" (the key is ISO_Left_Tab): the physical key decides.
  if (event.ctrlKey && (key === "tab" || code === "Tab")) return shift ? "navigate.previousTab" : "navigate.nextTab";
  if (option && !cmd && (key === "arrowleft" || key === "arrowright")) {
    return key === "arrowleft" ? "navigate.previousTab" : "navigate.nextTab";
  }
  if (event.ctrlKey && shift && key === "f12") return "view.maximizeEditor";
  if (cmd && key === "enter") return option ? "run.explain" : shift ? "run.all" : "run.statement";
  if (cmd && key === ".") return "run.cancel";
  if (cmd && shift && key === "r") return "tools.refreshSchema";
  if (cmd && !option && key === "1") return "view.database";
  if (cmd && !option && key === "2") return "view.history";
  return null;
}

/**
 * On Linux, Ctrl and Alt with the left and right arrows move by words inside
 * text fields, so there those keys stay with the field instead of switching tabs.
 */
export function fieldKeepsKey(event: KeyLike, inTextField: boolean): boolean {
  if (!inTextField) return false;
  const key = event.key.toLowerCase();
  return (key === "arrowleft" || key === "arrowright") && (event.ctrlKey || event.altKey);
}
