#pragma once

// The desktop shell: GTK windows, each holding one WebKit web view that runs
// the embedded interface from sorvel://localhost/. Everything here runs on the
// main thread except post(), reply delivery and emit(), which move their work
// there.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command/app_config.hpp"
#include "command/command.hpp"
#include "command/events.hpp"
#include "command/file_dialogs.hpp"
#include "shell/menu.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace sorvel::shell {

struct ShellOptions {
    // Started by the end-to-end harness: WebDriver may drive the windows.
    bool automation = false;
    // Commands each page's bridge sends as its document starts (see bridge_script).
    std::vector<std::string> start_commands;
};

// What the shell calls in the layers above it; installed by the composition root.
struct ShellHandlers {
    command::CommandHandler commands;
    // The loop is asked to end (see request_exit); false holds it.
    std::function<bool(std::optional<int> status)> exit_requested;
    std::function<void(const std::string& label)> window_destroyed;
    // The window's web process ended (it crashed or was killed): its page can no longer answer.
    std::function<void(const std::string& label)> page_gone;
    // Refused with a sentence while a quit or update request runs.
    std::function<std::expected<void, std::string>()> window_may_open;
};

// Runs `task` on the main loop's thread: at once when called there, else on a later turn. Any thread.
void post_to_main(std::function<void()> task);

class Shell {
public:
    Shell(const command::AppConfig& config, ShellHandlers handlers, ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Called once on the main thread when the event loop is ready.
    void on_ready(std::function<void()> ready) { ready_ = std::move(ready); }

    // Runs the event loop until the application quits; answers the exit status.
    int run();
    void quit();

    // The loop is asked to end (Quit, a signal, the session's end, the last
    // window's close: no status; the application itself: a status). Main thread.
    void request_exit(std::optional<int> status);

    // Opens a window on the interface's page; refused with a sentence while a
    // quit or update request runs, while the loop ends, or when the label is
    // taken. Main thread.
    std::expected<WebKitWebView*, std::string> open_window(const command::WindowConfig& spec);
    std::vector<std::string> window_labels() const;
    bool has_window(const std::string& label) const;
    // Un-minimises the window and gives it the keyboard focus. Main thread.
    std::expected<void, std::string> present_window(const std::string& label);
    void set_window_title(const std::string& label, const std::string& title);

    // Runs `task` on the main thread and waits for it; on the main thread it
    // runs at once. False when the event loop ended first and the task never
    // ran. Never call it while holding a lock the main thread takes.
    bool run_on_main(const std::function<void()>& task);

    // A native file dialog over the window with this label (or no parent when
    // it is gone). Main thread; `done` runs once, on the main thread.
    void show_file_dialog(const command::FileDialogRequest& request, std::function<void(command::FileDialogAnswer)> done);

    // Any thread.
    void post(std::function<void()> task);
    void emit(const command::EventTarget& target, std::string_view event, const command::ReplyJson& payload);

private:
    struct Window {
        GtkWidget* widget = nullptr;
        WebKitWebView* view = nullptr;
        std::uint64_t serial = 0;
        bool page_gone = false;
        // Event scripts waiting for the loop's next turn, sent as one.
        std::string pending_events;
    };
    struct MessageTarget;
    struct PendingReply;

    void activate();
    void install_menu();
    void install_exit_sources();
    const Window* focused_window() const;
    void receive_call(const std::string& label, std::uint64_t serial, WebKitWebView* view, JSCValue* value,
                      WebKitScriptMessageReply* reply);
    // Answers a pending call with its reply text, or refuses it when there is none; a script given goes to the
    // page first.
    void answer(std::uint64_t token, std::optional<std::string_view> reply_text, const std::string* script = nullptr);
    void flush_events(Window& window);
    void evaluate(WebKitWebView* view, const std::string& script);
    static void serve_scheme_request(WebKitURISchemeRequest* request, void* shell);
    void window_destroyed(const std::string& label, std::uint64_t serial);
    void page_gone(const std::string& label, std::uint64_t serial);
    void close_requested(const std::string& label, std::uint64_t serial);
    void destroy_window(const std::string& label, std::uint64_t serial);
    std::string next_automation_label();

    const command::AppConfig& config_;
    ShellHandlers handlers_;
    ShellOptions options_;
    std::string invoke_key_;
    GtkApplication* gtk_app_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, Window> windows_;
    std::vector<std::unique_ptr<MessageTarget>> targets_;
    std::uint64_t next_serial_ = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<PendingReply>> replies_;
    std::uint64_t next_reply_ = 1;
    unsigned events_source_ = 0;
    unsigned automation_windows_ = 0;
    bool activated_ = false;
    // False where the display's OpenGL is software (see web_rendering.hpp).
    bool accelerated_ = true;
    bool exiting_ = false;
    std::atomic<bool> loop_ended_{false};
    int exit_status_ = 0;
    std::vector<unsigned> signal_sources_;
    MenuHandlers menu_handlers_;
    std::function<void()> ready_;
};

}  // namespace sorvel::shell
