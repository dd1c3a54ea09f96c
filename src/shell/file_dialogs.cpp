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
    GtkFileChooserNative* dialog = nullptr;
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

FileDialogAnswer answer_of(GtkFileChooserNative* dialog, gint response) {
    FileDialogAnswer answer;
    if (response != GTK_RESPONSE_ACCEPT) return answer;
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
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

}  // namespace

void present_file_dialog(GtkWindow* parent, const FileDialogRequest& request,
                         std::function<void(FileDialogAnswer)> done) {
    const bool saving = request.kind == FileDialogRequest::Kind::save_file;
    const bool folder = request.kind == FileDialogRequest::Kind::choose_folder;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent, action_of(request.kind),
                                                               saving ? "_Save" : folder ? "_Select" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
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
    auto* pending = new Pending{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                         std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
                         auto answer = answer_of(owned->dialog, response);
                         gtk_native_dialog_destroy(native);
                         g_object_unref(owned->dialog);
                         owned->done(std::move(answer));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace sorvel::shell
