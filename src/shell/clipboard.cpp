/*
 * Offers and fetches plain text through GTK's callback-driven clipboard. A write registers a heap
 * copy of the text with two callbacks: one supplies it whenever a program pastes, the other frees
 * it once the clipboard lets go. A read keeps its callback on the heap until GTK answers.
 */
#include "shell/clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace sorvel::shell {
namespace {

GtkClipboard* system_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// Can run many times for one write, so it only reads the string and leaves freeing to
// release_text.
void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer owned) {
    const auto& text = *static_cast<std::string*>(owned);
    gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
}

void release_text(GtkClipboard*, gpointer owned) { delete static_cast<std::string*>(owned); }

}  // namespace

bool write_clipboard_text(std::string text) {
    GtkClipboard* clipboard = system_clipboard();
    if (!clipboard) return false;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto* owned = new std::string(std::move(text));
    // On success the clipboard owns the string and frees it through release_text. The target table
    // stays ours and is freed either way.
    const gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide_text,
                                                       release_text, owned);
    gtk_target_table_free(targets, count);
    if (!taken) {
        delete owned;  // refused: the clipboard never took it
        return false;
    }
    // Null with a count of 0 stands for all the offered formats, so a clipboard manager can keep
    // the text after the program exits.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return true;
}

void read_clipboard_text(std::function<void(std::optional<std::string>)> done) {
    GtkClipboard* clipboard = system_clipboard();
    if (!clipboard) return done(std::nullopt);
    auto* pending = new std::function<void(std::optional<std::string>)>(std::move(done));
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes back ownership first, so the callback is freed even if it throws.
            std::unique_ptr<std::function<void(std::optional<std::string>)>> callback(
                static_cast<std::function<void(std::optional<std::string>)>*>(data));
            if (text) (*callback)(std::string(text));
            else (*callback)(std::nullopt);
        },
        pending);
}

}  // namespace sorvel::shell
