#include "shell/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>
#include <string>

namespace sorvel::shell {
namespace {

using command::FileDialogAnswer;
using command::FileDialogRequest;

struct Pending {
    std::function<void(FileDialogAnswer)> done;
};

GtkFileChooserAction action_of(FileDialogRequest::Kind kind) {
    switch (kind) {
        case FileDialogRequest::Kind::open_file:
            return GTK_FILE_CHOOSER_ACTION_OPEN;
        case FileDialogRequest::Kind::save_file:
            return GTK_FILE_CHOOSER_ACTION_SAVE;
        case FileDialogRequest::Kind::choose_folder:
            return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// "*.sql" matches "A.SQL" too: each letter becomes a [xX] class.
std::string case_insensitive(const std::string& pattern) {
    std::string out;
    for (const char c : pattern) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

FileDialogAnswer answer_of(GtkFileChooser* dialog, gint response) {
    FileDialogAnswer answer;
    if (response != GTK_RESPONSE_ACCEPT) return answer;
    GFile* file = gtk_file_chooser_get_file(dialog);
    if (!file) return answer;
    if (char* path = g_file_get_path(file)) {
        answer.outcome = FileDialogAnswer::Outcome::chosen;
        answer.path = path;
        g_free(path);
    } else {
        answer.outcome = FileDialogAnswer::Outcome::not_local;
    }
    g_object_unref(file);
    return answer;
}

// A button activated from the keyboard shows itself pressed for 250 ms before it clicks, and a save dialog's
// Return activates its accept button twice (once more after the chooser has checked the name): half a second
// between Return and the answer. The accept button clicks at once instead.
void click_at_once(GtkButton* button, gpointer) {
    g_signal_stop_emission_by_name(button, "activate");
    gtk_button_clicked(button);
}

}  // namespace

void present_file_dialog(GtkWindow* parent, const FileDialogRequest& request,
                         std::function<void(FileDialogAnswer)> done) {
    const bool saving = request.kind == FileDialogRequest::Kind::save_file;
    const bool folder = request.kind == FileDialogRequest::Kind::choose_folder;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), parent, action_of(request.kind), "_Cancel",
                                                    GTK_RESPONSE_CANCEL, saving ? "_Save" : folder ? "_Select" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    g_signal_connect(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT), "activate",
                     G_CALLBACK(click_at_once), nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (saving) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    }
    for (const auto& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& pattern : wanted.patterns) gtk_file_filter_add_pattern(filter, case_insensitive(pattern).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    auto* pending = new Pending{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
                         // Only the first response answers: a save dialog's accept can respond once more after
                         // the chooser's own check, and a close can follow before the dialog is gone.
                         g_signal_handlers_disconnect_by_data(shown, data);
                         std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
                         auto answer = answer_of(GTK_FILE_CHOOSER(shown), response);
                         // The chooser may still be inside its own handlers (an accept it asked for itself):
                         // hidden now, destroyed once they have returned. A close from the window manager has GTK
                         // destroy it first, so the idle keeps a reference.
                         gtk_widget_hide(GTK_WIDGET(shown));
                         g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer widget) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(widget));
                             return G_SOURCE_REMOVE;
                         }, g_object_ref(shown), g_object_unref);
                         owned->done(std::move(answer));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

}  // namespace sorvel::shell
