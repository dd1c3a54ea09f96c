#pragma once

// The native menu bar: one GMenuModel shared by every window. Items with a
// command id activate "app.menu-action" with the id as target; the standard
// items (About, Quit, editing, Minimize, Zoom) act natively.

#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkApplication GtkApplication;
typedef struct _GMenu GMenu;

namespace sorvel::shell {

struct MenuHandlers {
    std::function<void(const std::string& id)> menu_action;
    std::function<void()> about;
    std::function<void()> quit;
    std::function<void(const char* editing_command)> edit;  // WEBKIT_EDITING_COMMAND_*
    std::function<void()> minimize;
    std::function<void()> zoom;
};

// The menu bar; the caller owns the reference.
GMenu* build_app_menu();

// "CmdOrCtrl+Shift+Comma" as GTK writes it ("<Primary><Shift>comma"); empty when it cannot be parsed.
std::string gtk_accelerator(std::string_view accelerator);

// Only ids of the interface's vocabulary become "menu-action".
bool forwards_menu_id(std::string_view id);

// Adds the menu's actions and accelerators to the application and sets its
// menu bar (the windows do not draw it: the page has its own). `handlers` must
// outlive the application.
void install_app_menu(GtkApplication* application, MenuHandlers& handlers);

}  // namespace sorvel::shell
