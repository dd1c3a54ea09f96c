/*
 * Turns the item table into GTK's menu bar, actions and accelerators, and routes activations back
 * to MenuHandlers. install_app_menu registers the actions, assigns the keys and then attaches the
 * bar that build_app_menu lays out. Items with a command id share one action that takes the id as
 * its string target, and the id reaches menu_action once forwards_menu_id accepts it; the standard
 * items have an action each. Command items take their key text from gtk_accelerator both for the
 * menu and for the binding, so an accelerator it rejects appears in neither. Callbacks read the
 * handlers at activation time, not at installation.
 */
#include "shell/menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "shell/menu_items.hpp"

namespace sorvel::shell {
namespace {

// Each prefix ends in its dot, so "file." accepts "file.saveSql" but not "files.open". An item
// whose id starts with none of these still shows in the menu, but choosing it does nothing.
constexpr std::string_view forwarded_prefixes[] = {"app.",    "run.",   "ai.",   "grid.",     "tools.",
                                                   "help.",   "schema.", "file.", "edit.",     "view.",
                                                   "navigate.", "code.",  "query."};

struct KeyName {
    std::string_view shell;
    std::string_view gtk;
};
// Lookups are exact and case-sensitive, and a key absent here keeps its own spelling, as "F7"
// does. The comma has two entries because the items write it both as "," and as "Comma".
constexpr KeyName key_names[] = {{"Comma", "comma"},   {",", "comma"},          {"Slash", "slash"},
                                 {"Equal", "equal"},   {"Minus", "minus"},      {"Period", "period"},
                                 {"Enter", "Return"},  {"Space", "space"},      {"Tab", "Tab"},
                                 {"[", "bracketleft"}, {"]", "bracketright"}};

struct StandardItem {
    const char* label;
    const char* action;
    const char* accelerator;  // nullptr: none
};
// The web view handles the editing keys itself; its menu items only act on the focused page.
constexpr StandardItem about_item{"About Sorvel", "app.about", nullptr};
constexpr StandardItem quit_item{"Quit", "app.quit", "<Primary>q"};
constexpr StandardItem editing_items[] = {{"Cut", "app.cut", nullptr},
                                          {"Copy", "app.copy", nullptr},
                                          {"Paste", "app.paste", nullptr},
                                          {"Select All", "app.select-all", nullptr}};
constexpr StandardItem minimize_item{"Minimize", "app.minimize", nullptr};
constexpr StandardItem zoom_item{"Zoom", "app.zoom", nullptr};

constexpr const char* menu_action_name = "menu-action";

// Builds the name that binds a key to one target of the shared action: "file.saveSql" gives
// "app.menu-action::file.saveSql".
std::string detailed_action(std::string_view id) {
    GVariant* target = g_variant_new_string(std::string(id).c_str());
    gchar* name = g_action_print_detailed_name((std::string("app.") + menu_action_name).c_str(), target);
    // The new variant is floating and printing it takes no ownership, so it is sunk here and then
    // released.
    g_variant_unref(g_variant_ref_sink(target));
    std::string out = name;
    g_free(name);
    return out;
}

void append_item(GMenu* menu, const MenuItem& item) {
    GMenuItem* entry = g_menu_item_new(std::string(item.label).c_str(), nullptr);
    // The entry takes over the floating variant, so nothing is left to release here.
    g_menu_item_set_action_and_target_value(entry, (std::string("app.") + menu_action_name).c_str(),
                                            g_variant_new_string(std::string(item.id).c_str()));
    if (auto accel = gtk_accelerator(item.accelerator); !accel.empty()) {
        g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
    }
    g_menu_append_item(menu, entry);
    g_object_unref(entry);
}

void append_standard(GMenu* menu, const StandardItem& item) {
    GMenuItem* entry = g_menu_item_new(item.label, item.action);
    if (item.accelerator) g_menu_item_set_attribute(entry, "accel", "s", item.accelerator);
    g_menu_append_item(menu, entry);
    g_object_unref(entry);
}

// Entries first..last of the item table.
void append_range(GMenu* menu, std::size_t first, std::size_t last) {
    // Both ends are included, so 22, 22 appends one entry. The index is not checked: last must
    // stay below the table's size.
    for (std::size_t i = first; i <= last; ++i) append_item(menu, menu_items[i]);
}

// The returned pointer is borrowed: the parent's link holds the reference, so callers must not
// release it. Items appended after the linking still appear, since the parent refers to this same
// model.
GMenu* section(GMenu* parent) {
    GMenu* part = g_menu_new();
    g_menu_append_section(parent, nullptr, G_MENU_MODEL(part));
    g_object_unref(part);
    return part;
}

void submenu(GMenu* parent, const char* title, std::size_t first, std::size_t last) {
    GMenu* inner = g_menu_new();
    append_range(inner, first, last);
    g_menu_append_submenu(parent, title, G_MENU_MODEL(inner));
    g_object_unref(inner);
}

GMenu* top_menu(GMenu* bar, const char* title) {
    GMenu* menu = g_menu_new();
    g_menu_append_submenu(bar, title, G_MENU_MODEL(menu));
    g_object_unref(menu);
    return menu;
}

void set_accels(GtkApplication* application, const std::string& action, const std::string& accel) {
    const char* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(application, action.c_str(), accels);
}

// The member is a template argument so that the lambda captures nothing and converts to the plain
// C callback GObject expects. An unset handler makes the action do nothing.
template <auto Member>
void add_action(GtkApplication* application, const char* name, MenuHandlers& handlers) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                         auto& call = static_cast<MenuHandlers*>(data)->*Member;
                         if (call) call();
                     }),
                     &handlers);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);
}

void add_editing_action(GtkApplication* application, const char* name, const char* command,
                        MenuHandlers& handlers) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    // Only the pointer is stored, so the command text must outlive the action; the callers pass
    // WebKit's string constants.
    g_object_set_data(G_OBJECT(action), "sorvel-editing-command", const_cast<char*>(command));
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                         auto& owner = *static_cast<MenuHandlers*>(data);
                         const auto* editing = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(self), "sorvel-editing-command"));
                         if (owner.edit) owner.edit(editing);
                     }),
                     &handlers);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);
}

}  // namespace

// Every part but the last is a modifier, and one unknown modifier rejects the whole text.
// "CmdOrCtrl+Shift+S" splits into three parts and becomes "<Primary><Shift>s".
std::string gtk_accelerator(std::string_view accelerator) {
    if (accelerator.empty()) return {};
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound includes the end of the text so that a trailing "+" yields an empty last part:
    // "Ctrl+" gives "Ctrl" and "", and the empty key then fails the parse below.
    while (start <= accelerator.size()) {
        auto plus = accelerator.find('+', start);
        if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;  // "+" as the key
        parts.push_back(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto modifier = parts[i];
        if (modifier == "CmdOrCtrl" || modifier == "CommandOrControl") out += "<Primary>";
        else if (modifier == "Ctrl" || modifier == "Control") out += "<Control>";
        else if (modifier == "Alt" || modifier == "Option") out += "<Alt>";
        else if (modifier == "Shift") out += "<Shift>";
        else return {};
    }
    const auto key = parts.back();
    std::string name(key);
    for (const auto& known : key_names) {
        if (known.shell == key) name = known.gtk;
    }
    // Only a single letter is lowered, so "B" becomes "b" while "F12" and "Return" keep their
    // capitals. Shift is stated by its modifier, not by the letter's case.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    out += name;
    guint keyval = 0;
    GdkModifierType modifiers{};
    // The parse serves only as a check: a key value of 0 means GTK does not know the key, and the
    // parsed modifiers are discarded.
    gtk_accelerator_parse(out.c_str(), &keyval, &modifiers);
    return keyval == 0 ? std::string() : out;
}

// Tests the prefix alone, so an id that is not in menu_items can still pass.
bool forwards_menu_id(std::string_view id) {
    for (auto prefix : forwarded_prefixes) {
        if (id.starts_with(prefix)) return true;
    }
    return false;
}

// The numbers are positions in menu_items, both ends included. Together the ranges cover 0 to 88
// once each, so adding or removing a table row means shifting every later range here.
GMenu* build_app_menu() {
    GMenu* bar = g_menu_new();

    GMenu* application = top_menu(bar, "Sorvel");
    GMenu* about = section(application);
    append_standard(about, about_item);
    append_item(about, preferences_item);
    append_item(about, check_updates_item);
    append_standard(section(application), quit_item);

    GMenu* file = top_menu(bar, "File");
    append_range(section(file), 0, 4);
    submenu(section(file), "New", 5, 11);
    append_range(section(file), 12, 21);
    append_range(section(file), 22, 22);

    GMenu* edit = top_menu(bar, "Edit");
    append_range(section(edit), 23, 24);
    GMenu* editing = section(edit);
    for (const auto& item : editing_items) append_standard(editing, item);
    append_range(section(edit), 25, 26);
    // Folding joins the section of entries 27 to 32, so no separator parts them, whereas "New" in
    // the File menu has a section to itself.
    GMenu* code = section(edit);
    append_range(code, 27, 32);
    submenu(code, "Folding", 33, 36);

    GMenu* view = top_menu(bar, "View");
    append_range(section(view), 37, 43);
    append_range(section(view), 44, 47);

    append_range(top_menu(bar, "Navigate"), 48, 57);

    GMenu* run = top_menu(bar, "Run");
    append_range(section(run), 58, 70);
    append_range(section(run), 71, 72);

    GMenu* window = top_menu(bar, "Window");
    GMenu* arrange = section(window);
    append_standard(arrange, minimize_item);
    append_standard(arrange, zoom_item);
    GMenu* tabs = section(window);
    submenu(tabs, "Editor Tabs", 73, 81);
    append_range(tabs, 82, 82);

    append_range(top_menu(bar, "Help"), 83, 88);
    return bar;
}

void install_app_menu(GtkApplication* application, MenuHandlers& handlers) {
    GSimpleAction* forward = g_simple_action_new(menu_action_name, G_VARIANT_TYPE_STRING);
    g_signal_connect(forward, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer data) {
                         auto& owner = *static_cast<MenuHandlers*>(data);
                         const std::string id = g_variant_get_string(target, nullptr);
                         // The action accepts any string as its target, so the id is checked here,
                         // at each activation.
                         if (forwards_menu_id(id) && owner.menu_action) owner.menu_action(id);
                     }),
                     &handlers);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(forward));
    g_object_unref(forward);

    add_action<&MenuHandlers::about>(application, "about", handlers);
    add_action<&MenuHandlers::quit>(application, "quit", handlers);
    add_action<&MenuHandlers::minimize>(application, "minimize", handlers);
    add_action<&MenuHandlers::zoom>(application, "zoom", handlers);
    add_editing_action(application, "cut", WEBKIT_EDITING_COMMAND_CUT, handlers);
    add_editing_action(application, "copy", WEBKIT_EDITING_COMMAND_COPY, handlers);
    add_editing_action(application, "paste", WEBKIT_EDITING_COMMAND_PASTE, handlers);
    add_editing_action(application, "select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL, handlers);

    // One accelerator per id: the first item of an id that has one wins.
    std::vector<std::string_view> assigned;
    // An item without a usable accelerator returns before its id is recorded, so it cannot block a
    // later item that has one. "file.closeTab" shows the other order: entry 21 binds "<Primary>w",
    // and entry 73, with no accelerator, leaves that binding alone.
    auto accelerate = [&](const MenuItem& item) {
        const auto accel = gtk_accelerator(item.accelerator);
        if (accel.empty() || std::find(assigned.begin(), assigned.end(), item.id) != assigned.end()) return;
        assigned.push_back(item.id);
        set_accels(application, detailed_action(item.id), accel);
    };
    accelerate(preferences_item);
    for (const auto& item : menu_items) accelerate(item);
    // Quit is outside the table and has its own action, so its accelerator, already in GTK's form,
    // is set directly.
    set_accels(application, quit_item.action, quit_item.accelerator);

    GMenu* bar = build_app_menu();
    gtk_application_set_menubar(application, G_MENU_MODEL(bar));
    g_object_unref(bar);
}

}  // namespace sorvel::shell
