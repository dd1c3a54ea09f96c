/*
 * Holds the command items as constant data, from which the menu code makes both the visible
 * entries and the key bindings. The table is flat: menus, submenus and separators exist only as
 * index ranges in build_app_menu, so the order of the rows is part of the contract between the
 * two. Two further items stand outside the table because the application menu places them by name.
 * An id may occur more than once, and its occurrences then trigger the same command.
 */
#pragma once

// The native menu's items that carry a command id of the interface.

#include <array>
#include <string_view>

namespace sorvel::shell {

// The views point at string literals, which last as long as the program, so install_app_menu can
// keep ids in a list without copying them.
struct MenuItem {
    // Sent as the action's target and handed to the menu_action handler. It must start with one of
    // the prefixes forwards_menu_id knows, or choosing the item has no effect.
    std::string_view id;
    std::string_view label;
    // Converted by gtk_accelerator. Text it cannot parse counts as none: the item stays in the
    // menu, without a key and without an error.
    std::string_view accelerator;  // shell syntax ("CmdOrCtrl+Shift+S"); empty: none
};

// Rows are addressed by position, counting from 0: "file.newProject" is 0, "file.closeTab" is 21
// and "help.about" is 88. A row inserted in the middle moves all later ones, so the ranges in
// build_app_menu must change with it. The size must change too: too many rows fail to compile,
// while too few leave empty items at the end.
inline constexpr std::array<MenuItem, 89> menu_items{{
    {"file.newProject", "New Project…", ""},
    {"file.openProject", "Open Project…", ""},
    {"file.openProjectWindow", "Open Project in New Window…", ""},
    {"file.renameProject", "Rename Project…", ""},
    {"file.removeProject", "Remove Project…", ""},
    {"file.newQuery", "Query Console", ""},
    {"file.newSession", "Console with Independent Session", ""},
    {"file.newSql", "SQL File", ""},
    {"schema.newTable", "Table", ""},
    {"schema.newView", "View", ""},
    {"schema.newSchema", "Schema", ""},
    {"file.newConnection", "Data Source…", ""},
    {"file.exportDdl", "Export DDL…", ""},
    {"tools.tableDesigner", "Table Designer…", ""},
    {"tools.compareSchemas", "Compare Schemas…", ""},
    {"tools.serverActivity", "Server Activity…", ""},
    {"file.backupDatabase", "Back Up Database…", ""},
    {"file.restoreDatabase", "Restore Database…", ""},
    {"file.openSql", "Open SQL File…", "CmdOrCtrl+O"},
    {"file.saveSql", "Save", "CmdOrCtrl+S"},
    {"file.saveSqlAs", "Save As…", "CmdOrCtrl+Shift+S"},
    {"file.closeTab", "Close Tab", "CmdOrCtrl+W"},
    {"tools.dataSources", "Data Sources…", "CmdOrCtrl+Shift+Comma"},
    {"edit.undo", "Undo", "CmdOrCtrl+Z"},
    {"edit.redo", "Redo", "CmdOrCtrl+Shift+Z"},
    {"edit.find", "Find…", "CmdOrCtrl+F"},
    {"edit.replace", "Replace…", "CmdOrCtrl+Alt+F"},
    {"code.complete", "Code Completion", "Ctrl+Space"},
    {"code.completeSmart", "Type-Matching Completion", "Ctrl+Shift+Space"},
    {"code.completionSettings", "SQL Completion Settings…", ""},
    {"code.documentation", "Quick Documentation", "F1"},
    {"code.format", "Reformat Code", "CmdOrCtrl+Alt+L"},
    {"code.toggleComment", "Comment with Line Comment", "CmdOrCtrl+Slash"},
    {"code.unfold", "Expand", ""},
    {"code.fold", "Collapse", ""},
    {"code.unfoldAll", "Expand All", ""},
    {"code.foldAll", "Collapse All", ""},
    {"view.database", "Database", "CmdOrCtrl+1"},
    {"view.history", "Query History", "CmdOrCtrl+2"},
    {"view.files", "Files", ""},
    {"view.structure", "Structure", ""},
    {"view.ai", "AI Chat", ""},
    {"view.toggleExplorer", "Show / Hide Database Explorer", ""},
    {"view.toggleResults", "Show / Hide Services", ""},
    {"view.toggleTheme", "Switch Color Theme", ""},
    {"view.editorZoomIn", "Increase Editor Font Size", "CmdOrCtrl+Equal"},
    {"view.editorZoomOut", "Decrease Editor Font Size", "CmdOrCtrl+Minus"},
    {"view.editorZoomReset", "Reset Editor Font Size", "CmdOrCtrl+0"},
    {"navigate.declaration", "Go to Declaration", "CmdOrCtrl+B"},
    {"navigate.selectInDatabase", "Select in Database Explorer", "Alt+Shift+B"},
    {"navigate.findUsages", "Find Usages", "Alt+F7"},
    {"navigate.back", "Back", "CmdOrCtrl+["},
    {"navigate.forward", "Forward", "CmdOrCtrl+]"},
    {"navigate.gotoLine", "Line:Column…", "CmdOrCtrl+L"},
    {"navigate.focusEditor", "Jump to Query Console", ""},
    {"navigate.focusExplorer", "Jump to Database Explorer", ""},
    {"navigate.nextTab", "Next Query Tab", "Ctrl+Tab"},
    {"navigate.previousTab", "Previous Query Tab", "Ctrl+Shift+Tab"},
    {"run.statement", "Execute Statement", "CmdOrCtrl+Enter"},
    {"run.all", "Execute All Statements", "CmdOrCtrl+Shift+Enter"},
    {"run.explain", "Explain Plan", "CmdOrCtrl+Alt+Enter"},
    {"run.analyze", "Analyze Query…", ""},
    {"run.cancel", "Stop Execution", "CmdOrCtrl+Period"},
    {"ai.settings", "AI Settings…", ""},
    {"query.assistant", "Build Query with Local AI…", ""},
    {"query.explain", "Explain SQL with Local AI…", ""},
    {"query.modify", "Modify SQL with Local AI…", ""},
    {"query.fix", "Fix SQL Error with Local AI…", ""},
    {"grid.submit", "Submit Grid Changes", ""},
    {"grid.commit", "Submit and Commit", ""},
    {"grid.rollback", "Roll Back", ""},
    {"tools.refreshSchema", "Refresh Data Source", "CmdOrCtrl+Shift+R"},
    {"tools.disconnect", "Deactivate Data Source", ""},
    {"file.closeTab", "Close", ""},
    {"file.closeOtherTabs", "Close Other Tabs", ""},
    {"file.closeAllTabs", "Close All Tabs", ""},
    {"file.closeUnpinnedTabs", "Close All but Pinned", ""},
    {"file.closeUnmodifiedTabs", "Close Unmodified Tabs", ""},
    {"file.closeTabsLeft", "Close Tabs to the Left", ""},
    {"file.closeTabsRight", "Close Tabs to the Right", ""},
    {"file.pinTab", "Pin Active Tab", ""},
    {"file.reopenTab", "Reopen Closed Tab", "CmdOrCtrl+Shift+T"},
    {"view.maximizeEditor", "Hide All Tool Windows", "Ctrl+Shift+F12"},
    {"navigate.findAction", "Find Action…", "CmdOrCtrl+Shift+A"},
    {"help.shortcuts", "Keyboard Shortcuts", ""},
    {"help.checkUpdates", "Check for Updates…", ""},
    {"help.documentation", "Getting Started", ""},
    {"help.diagnostics", "Support Diagnostics…", ""},
    {"help.about", "About Sorvel", ""},
}};

// Bound by an explicit call in install_app_menu, as the loop over the table does not reach it. Its
// key becomes "<Primary>comma", distinct from the "<Primary><Shift>comma" of "tools.dataSources".
inline constexpr MenuItem preferences_item{"app.preferences", "Preferences…", "CmdOrCtrl+,"};
// Repeats the id and label of entry 85, so the command appears in both the application menu and
// Help.
inline constexpr MenuItem check_updates_item{"help.checkUpdates", "Check for Updates…", ""};

}  // namespace sorvel::shell
