// The native file dialog on the test display: it answers its caller once, whatever GTK emits after that.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/file_dialogs.hpp"
#include "support/services.hpp"

namespace sorvel::shell {
namespace {

using command::FileDialogAnswer;
using command::FileDialogRequest;

class FileDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto xvfb = testing::service_environment("xvfb");
        ASSERT_TRUE(xvfb) << "the xvfb fixture is not running";
        ::setenv("DISPLAY", xvfb->at("DISPLAY").c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // A widget destroyed twice shows as these before anything crashes.
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
        for (const char* domain : {"GLib-GObject", "Gtk"}) {
            g_log_set_handler(domain, domain == std::string("Gtk") ? G_LOG_LEVEL_CRITICAL : levels,
                              +[](const gchar* from, GLogLevelFlags, const gchar* message, gpointer) {
                                  complaints().push_back(std::string(from) + ": " + message);
                              },
                              nullptr);
        }
    }

    static std::vector<std::string>& complaints() {
        static std::vector<std::string> all;
        return all;
    }

    void TearDown() override {
        EXPECT_TRUE(complaints().empty()) << complaints().front();
        complaints().clear();
    }

    // The last file dialog among the toplevels (only a shown one if asked), else null.
    static GtkDialog* file_dialog(bool shown_only) {
        GtkDialog* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && (!shown_only || gtk_widget_get_visible(GTK_WIDGET(item->data))))
                found = GTK_DIALOG(item->data);
        }
        g_list_free(windows);
        return found;
    }

    // A save dialog shown for `answers`, once it is on screen.
    static GtkDialog* present_save_dialog(std::vector<FileDialogAnswer>& answers) {
        FileDialogRequest request;
        request.kind = FileDialogRequest::Kind::save_file;
        request.title = "Export";
        request.suggested_name = "rows.csv";
        present_file_dialog(nullptr, request, [&answers](FileDialogAnswer answer) { answers.push_back(std::move(answer)); });
        GtkDialog* dialog = nullptr;
        return run_until([&] { return (dialog = file_dialog(true)) != nullptr; }) ? dialog : nullptr;
    }

    // Runs the main loop until `done` holds (the chooser checks a name on a thread), then what is left pending.
    static bool run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return true;
    }
};

TEST_F(FileDialog, AnswersOnceAndIsDestroyedOnceWhenResponsesRepeat) {
    struct Case {
        const char* name;
        std::vector<gint> responses;
    };
    const Case cases[] = {
        {"cancel twice", {GTK_RESPONSE_CANCEL, GTK_RESPONSE_CANCEL}},
        {"cancel, then closed", {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}},
        {"closed, then cancel", {GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_CANCEL}},
        {"closed by the window manager", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FileDialogAnswer> answers;
        GtkDialog* dialog = present_save_dialog(answers);
        ASSERT_NE(dialog, nullptr) << c.name;
        for (const gint response : c.responses) gtk_dialog_response(dialog, response);
        // A window manager's close: the dialog responds, and GTK destroys it unless a handler keeps it.
        if (c.responses.empty()) gtk_window_close(GTK_WINDOW(dialog));
        ASSERT_TRUE(run_until([] { return file_dialog(false) == nullptr; })) << c.name;
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].outcome, FileDialogAnswer::Outcome::cancelled) << c.name;
        EXPECT_EQ(file_dialog(false), nullptr) << c.name;
    }
}

TEST_F(FileDialog, AnswersTheChosenPath) {
    const auto folder = std::filesystem::temp_directory_path() / ("sorvel-file-dialog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<FileDialogAnswer> answers;
    GtkDialog* dialog = present_save_dialog(answers);
    ASSERT_NE(dialog, nullptr);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    ASSERT_TRUE(run_until([] { return true; }));
    // The accept (which the chooser may pass on only after checking the name) is followed at once by a close.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer) {
                         if (response == GTK_RESPONSE_ACCEPT) gtk_dialog_response(shown, GTK_RESPONSE_DELETE_EVENT);
                     }),
                     nullptr);
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(run_until([] { return file_dialog(false) == nullptr; }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].outcome, FileDialogAnswer::Outcome::chosen);
    EXPECT_EQ(answers[0].path, folder / "rows.csv");
    EXPECT_EQ(file_dialog(false), nullptr);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sorvel::shell
