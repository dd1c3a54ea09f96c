// How the shell's event loop ends, and what the native menu does.

#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>


namespace sorvel::shell {

// The first accepted request latches exiting_, so later ones return at once and cannot replace its
// status. A held request leaves no state behind, and the next one asks the handler again. With no
// handler installed, the exit goes ahead.
void Shell::request_exit(std::optional<int> status) {
    if (exiting_) return;
    if (handlers_.exit_requested && !handlers_.exit_requested(status)) {
        // Held while the windows are asked; a window whose page is already gone answers at once.
        if (!handlers_.page_gone) return;
        // Labels are copied out before any handler runs, so a handler that removes a window cannot
        // invalidate the iteration over windows_.
        std::vector<std::string> gone;
        for (const auto& [label, window] : windows_) {
            if (window.page_gone) gone.push_back(label);
        }
        for (const auto& label : gone) handlers_.page_gone(label);
        return;
    }
    exiting_ = true;
    // A request without a status, such as Quit or a signal, ends with 0; one carrying 3 ends with
    // 3.
    exit_status_ = status.value_or(0);
    quit();
}

void Shell::install_exit_sources() {
    // SIGTERM and SIGINT quit like the menu's Quit: open windows are asked first.
    for (int signal : {SIGTERM, SIGINT}) {
        // GLib runs this callback from the main loop, not in signal context, so it may call
        // request_exit directly.
        signal_sources_.push_back(g_unix_signal_add(
            signal,
            +[](gpointer self) -> gboolean {
                static_cast<Shell*>(self)->request_exit(std::nullopt);
                // Keeps the source installed: after a held request, a second signal must still be
                // able to ask.
                return G_SOURCE_CONTINUE;
            },
            this));
    }
    g_signal_connect(gtk_app_, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                         static_cast<Shell*>(self)->request_exit(std::nullopt);
                     }),
                     this);
}

// Null when none of the shell's windows is active. The pointer refers to an entry of windows_, so
// use it before that entry can be erased.
const Shell::Window* Shell::focused_window() const {
    for (const auto& [label, window] : windows_) {
        if (gtk_window_is_active(GTK_WINDOW(window.widget))) return &window;
    }
    return nullptr;
}

void Shell::install_menu() {
    // Walks the map itself because emit needs the label too. With no active window the action is
    // dropped.
    menu_handlers_.menu_action = [this](const std::string& id) {
        for (const auto& [label, window] : windows_) {
            if (!gtk_window_is_active(GTK_WINDOW(window.widget))) continue;
            emit(command::EventTarget::window(label), "menu-action", command::ReplyJson(id));
            return;
        }
    };
    menu_handlers_.about = [this] {
        const auto* window = focused_window();
        gtk_show_about_dialog(window ? GTK_WINDOW(window->widget) : nullptr, "program-name",
                              config_.product_name.c_str(), "version", config_.version.c_str(),
                              "comments", config_.description.c_str(), nullptr);
    };
    menu_handlers_.quit = [this] { request_exit(std::nullopt); };
    menu_handlers_.edit = [this](const char* command) {
        if (const auto* window = focused_window()) webkit_web_view_execute_editing_command(window->view, command);
    };
    menu_handlers_.minimize = [this] {
        if (const auto* window = focused_window()) gtk_window_iconify(GTK_WINDOW(window->widget));
    };
    menu_handlers_.zoom = [this] {
        const auto* window = focused_window();
        if (!window) return;
        if (gtk_window_is_maximized(GTK_WINDOW(window->widget))) gtk_window_unmaximize(GTK_WINDOW(window->widget));
        else gtk_window_maximize(GTK_WINDOW(window->widget));
    };
    // The handlers capture this, so they must not run after the shell is destroyed.
    install_app_menu(gtk_app_, menu_handlers_);
}

}  // namespace sorvel::shell
