// The native menu model, walked as the menu bar shows it.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>

#include "shell/menu.hpp"
#include "shell/menu_items.hpp"

namespace sorvel::shell {
namespace {

std::string attribute(GMenuModel* model, int index, const char* name) {
    gchar* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, name, "s", &value)) return {};
    std::string out = value;
    g_free(value);
    return out;
}

std::string target(GMenuModel* model, int index) {
    GVariant* value = g_menu_model_get_item_attribute_value(model, index, G_MENU_ATTRIBUTE_TARGET, nullptr);
    if (!value) return {};
    std::string out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
}

// One line per item: "label  id  accelerator" (standard items show their action),
// submenus indented, "--" between sections.
void describe(GMenuModel* model, const std::string& indent, std::string& out) {
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        if (GMenuModel* part = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            if (i > 0) out += indent + "--\n";
            describe(part, indent, out);
            g_object_unref(part);
            continue;
        }
        const auto label = attribute(model, i, G_MENU_ATTRIBUTE_LABEL);
        if (GMenuModel* sub = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
            out += indent + label + "\n";
            describe(sub, indent + "  ", out);
            g_object_unref(sub);
            continue;
        }
        const auto action = attribute(model, i, G_MENU_ATTRIBUTE_ACTION);
        const auto id = target(model, i);
        out += indent + label + "  " + (action == "app.menu-action" ? id : action);
        if (auto accel = attribute(model, i, "accel"); !accel.empty()) out += "  " + accel;
        out += "\n";
    }
}

constexpr const char* expected_menu = R"(Sorvel
  About Sorvel  app.about
  Preferences…  app.preferences  <Primary>comma
  Check for Updates…  help.checkUpdates
  --
  Quit  app.quit  <Primary>q
File
  New Project…  file.newProject
  Open Project…  file.openProject
  Open Project in New Window…  file.openProjectWindow
  Rename Project…  file.renameProject
  Remove Project…  file.removeProject
  --
  New
    Query Console  file.newQuery
    Console with Independent Session  file.newSession
    SQL File  file.newSql
    Table  schema.newTable
    View  schema.newView
    Schema  schema.newSchema
    Data Source…  file.newConnection
  --
  Export DDL…  file.exportDdl
  Table Designer…  tools.tableDesigner
  Compare Schemas…  tools.compareSchemas
  Server Activity…  tools.serverActivity
  Back Up Database…  file.backupDatabase
  Restore Database…  file.restoreDatabase
  Open SQL File…  file.openSql  <Primary>o
  Save  file.saveSql  <Primary>s
  Save As…  file.saveSqlAs  <Primary><Shift>s
  Close Tab  file.closeTab  <Primary>w
  --
  Data Sources…  tools.dataSources  <Primary><Shift>comma
Edit
  Undo  edit.undo  <Primary>z
  Redo  edit.redo  <Primary><Shift>z
  --
  Cut  app.cut
  Copy  app.copy
  Paste  app.paste
  Select All  app.select-all
  --
  Find…  edit.find  <Primary>f
  Replace…  edit.replace  <Primary><Alt>f
  --
  Code Completion  code.complete  <Control>space
  Type-Matching Completion  code.completeSmart  <Control><Shift>space
  SQL Completion Settings…  code.completionSettings
  Quick Documentation  code.documentation  F1
  Reformat Code  code.format  <Primary><Alt>l
  Comment with Line Comment  code.toggleComment  <Primary>slash
  Folding
    Expand  code.unfold
    Collapse  code.fold
    Expand All  code.unfoldAll
    Collapse All  code.foldAll
View
  Database  view.database  <Primary>1
  Query History  view.history  <Primary>2
  Files  view.files
  Structure  view.structure
  AI Chat  view.ai
  Show / Hide Database Explorer  view.toggleExplorer
  Show / Hide Services  view.toggleResults
  --
  Switch Color Theme  view.toggleTheme
  Increase Editor Font Size  view.editorZoomIn  <Primary>equal
  Decrease Editor Font Size  view.editorZoomOut  <Primary>minus
  Reset Editor Font Size  view.editorZoomReset  <Primary>0
Navigate
  Go to Declaration  navigate.declaration  <Primary>b
  Select in Database Explorer  navigate.selectInDatabase  <Alt><Shift>b
  Find Usages  navigate.findUsages  <Alt>F7
  Back  navigate.back  <Primary>bracketleft
  Forward  navigate.forward  <Primary>bracketright
  Line:Column…  navigate.gotoLine  <Primary>l
  Jump to Query Console  navigate.focusEditor
  Jump to Database Explorer  navigate.focusExplorer
  Next Query Tab  navigate.nextTab  <Control>Tab
  Previous Query Tab  navigate.previousTab  <Control><Shift>Tab
Run
  Execute Statement  run.statement  <Primary>Return
  Execute All Statements  run.all  <Primary><Shift>Return
  Explain Plan  run.explain  <Primary><Alt>Return
  Analyze Query…  run.analyze
  Stop Execution  run.cancel  <Primary>period
  AI Settings…  ai.settings
  Build Query with Local AI…  query.assistant
  Explain SQL with Local AI…  query.explain
  Modify SQL with Local AI…  query.modify
  Fix SQL Error with Local AI…  query.fix
  Submit Grid Changes  grid.submit
  Submit and Commit  grid.commit
  Roll Back  grid.rollback
  --
  Refresh Data Source  tools.refreshSchema  <Primary><Shift>r
  Deactivate Data Source  tools.disconnect
Window
  Minimize  app.minimize
  Zoom  app.zoom
  --
  Editor Tabs
    Close  file.closeTab
    Close Other Tabs  file.closeOtherTabs
    Close All Tabs  file.closeAllTabs
    Close All but Pinned  file.closeUnpinnedTabs
    Close Unmodified Tabs  file.closeUnmodifiedTabs
    Close Tabs to the Left  file.closeTabsLeft
    Close Tabs to the Right  file.closeTabsRight
    Pin Active Tab  file.pinTab
    Reopen Closed Tab  file.reopenTab  <Primary><Shift>t
  Hide All Tool Windows  view.maximizeEditor  <Control><Shift>F12
Help
  Find Action…  navigate.findAction  <Primary><Shift>a
  Keyboard Shortcuts  help.shortcuts
  Check for Updates…  help.checkUpdates
  Getting Started  help.documentation
  Support Diagnostics…  help.diagnostics
  About Sorvel  help.about
)";

TEST(AppMenu, MatchesTheMenusAndItemsInOrder) {
    GMenu* bar = build_app_menu();
    std::string out;
    describe(G_MENU_MODEL(bar), "", out);
    g_object_unref(bar);
    EXPECT_EQ(out, expected_menu);
}

TEST(AppMenu, EveryItemIsForwardedAndOnlyKnownPrefixesAre) {
    for (const auto& item : menu_items) EXPECT_TRUE(forwards_menu_id(item.id)) << item.id;
    EXPECT_TRUE(forwards_menu_id(preferences_item.id));
    for (const char* id : {"", "app", "window.close", "File.saveSql", "services.show"}) {
        EXPECT_FALSE(forwards_menu_id(id)) << id;
    }
}

TEST(AppMenu, AcceleratorsInGtkSyntax) {
    const std::pair<const char*, const char*> cases[] = {
        {"CmdOrCtrl+Shift+Comma", "<Primary><Shift>comma"},
        {"CmdOrCtrl+,", "<Primary>comma"},
        {"Alt+F7", "<Alt>F7"},
        {"CmdOrCtrl+[", "<Primary>bracketleft"},
        {"Ctrl+Shift+F12", "<Control><Shift>F12"},
        {"", ""},
        {"CmdOrCtrl+NoSuchKey", ""},
        {"Hyper+S", ""},
    };
    for (const auto& [shell, gtk] : cases) EXPECT_EQ(gtk_accelerator(shell), gtk) << shell;
}

}  // namespace
}  // namespace sorvel::shell
