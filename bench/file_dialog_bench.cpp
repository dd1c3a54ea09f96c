// The save dialog's hand-over: from the Return that accepts a typed file name
// to the answer the command waits for, through the shell's own dialog
// (src/shell/file_dialogs.cpp), beside GTK's file chooser as it comes
// (GtkFileChooserNative, whose keyboard-activated button waits before it
// clicks). Keys are sent with xdotool to the X display in $DISPLAY, or to the
// one bench/run starts ($SORVEL_TEST_SERVICES/xvfb/xvfb.env).

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "bench_rounds.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/shell.hpp"

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 5;
constexpr const char* title = "Export Query Results";
// With --sync, xdotool waits until a window of this title exists and then until it has the focus,
// so the keys that follow reach the dialog. The name repeats the text of title: change both
// together, or the search goes on waiting for a window that never comes.
constexpr const char* focus_dialog = "search --sync --name 'Export Query Results' windowfocus --sync";

// A display that is already set wins. Otherwise the first DISPLAY line of the file is put into
// this process's own environment, where GTK and the xdotool child processes both find it.
bool use_bench_display() {
    if (std::getenv("DISPLAY")) return true;
    const char* services = std::getenv("SORVEL_TEST_SERVICES");
    if (!services) return false;
    std::ifstream in(std::filesystem::path(services) / "xvfb" / "xvfb.env");
    for (std::string line; std::getline(in, line);) {
        // rfind from position 0 can match only at the start of the line, and 8 is the length of
        // the prefix: "DISPLAY=:99" gives ":99".
        if (line.rfind("DISPLAY=", 0) == 0) return ::setenv("DISPLAY", line.substr(8).c_str(), 1) == 0;
    }
    return false;
}

// The arguments pass through the shell, so callers quote anything that holds spaces. The call
// blocks until xdotool exits.
bool xdotool(std::string_view arguments) {
    std::string line = "xdotool ";
    line += arguments;
    line += " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// Types the destination into the open dialog and accepts it with Return: milliseconds from Return to the answer.
double hand_over(const std::function<void(std::function<void()>)>& present, const std::string& destination) {
    // Shared because std::function needs a copyable callable, which a bare promise is not, and
    // because an answer may still arrive after this function has given up waiting.
    auto answered = std::make_shared<std::promise<Clock::time_point>>();
    auto answer = answered->get_future();
    // The dialog opens on the GTK thread while this thread stays free to send keys. The callback
    // reads the clock itself, so waking the waiting thread is not counted.
    sorvel::shell::post_to_main([&present, answered] { present([answered] { answered->set_value(Clock::now()); }); });
    if (!xdotool(focus_dialog)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the name field takes its focus
    std::string typed = "type --delay 10 '";
    typed += destination;
    typed += "'";
    // Ctrl+A selects the suggested name, so the typed path replaces it instead of being added to
    // it.
    if (!xdotool("key --clearmodifiers ctrl+a") || !xdotool(typed)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the name's completion settles
    // Read before xdotool starts, so the start of that process is part of the time for both
    // dialogs alike.
    const auto pressed = Clock::now();
    if (!xdotool("key Return")) return -1;
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return -1;
    // The time is already fixed by now; the pause lets the closed window disappear before the next
    // round searches for the same title.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::chrono::duration<double, std::milli>(answer.get() - pressed).count();
}

void gtk_as_it_comes(GtkWindow* parent, std::function<void()> done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "result.csv");
    // Signal data is a plain pointer, so the callback moves to the heap and the handler takes
    // ownership of it.
    auto* pending = new std::function<void()>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint, gpointer data) {
                         std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
                         gtk_native_dialog_destroy(native);
                         // Drops the reference that gtk_file_chooser_native_new handed over. The
                         // callback runs after this, on any response, Cancel included.
                         g_object_unref(native);
                         (*owned)();
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

int main(int argc, char** argv) {
    benchmarks::print_machine();
    // The order matters: the display has to be in the environment before GTK tries to open it.
    if (!use_bench_display() || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no X display: set DISPLAY or run under bench/run\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    const auto folder = std::filesystem::temp_directory_path() / ("sorvel-dialog-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int status = 0;
    // GTK's loop keeps the main thread, so the rounds run on a second one and reach GTK through
    // post_to_main.
    std::thread driver([&] {
        int file = 0;
        // Both dialogs draw from one counter, so each round types a new name: export-0.csv, then
        // export-1.csv.
        auto next = [&] { return (folder / ("export-" + std::to_string(file++) + ".csv")).string(); };
        auto ours = [&] {
            return hand_over(
                [&](std::function<void()> done) {
                    command::FileDialogRequest request;
                    request.kind = command::FileDialogRequest::Kind::save_file;
                    request.title = title;
                    request.suggested_name = "result.csv";
                    request.filters.push_back({"CSV", {"*.csv"}});
                    shell::present_file_dialog(GTK_WINDOW(window), request,
                                               [done = std::move(done)](command::FileDialogAnswer) { done(); });
                },
                next());
        };
        auto theirs = [&] {
            return hand_over([&](std::function<void()> done) { gtk_as_it_comes(GTK_WINDOW(window), std::move(done)); }, next());
        };
        const auto compared = benchmarks::alternate(ours, theirs, rounds);
        benchmarks::print_comparison("save dialog, Return to answer", "shell dialog", "GTK as it comes", "ms", compared);
        if (compared.ratios.empty()) status = 1;
        // Posted because gtk_main_quit has to end the loop that runs on the main thread.
        sorvel::shell::post_to_main([] { gtk_main_quit(); });
    });
    gtk_main();
    // After the join, status can be read without a race and no round still uses the folder.
    driver.join();
    std::filesystem::remove_all(folder);
    benchmarks::print_machine("end");
    return status;
}
