#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <chrono>
#include <future>
#include <mutex>


#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/ipc.hpp"
#include "shell/reply_text.hpp"
#include "shell/web_rendering.hpp"

namespace sorvel::shell {
namespace {

// The application icon installed beside the program (the build tree mirrors the install prefix).
void set_window_icon(GtkWindow* window) {
    const auto icon = sorvel::platform::executable_directory().parent_path() / "share/icons/hicolor/256x256/apps/sorvel.png";
    if (!gtk_window_set_icon_from_file(window, icon.c_str(), nullptr)) gtk_window_set_icon_name(window, "sorvel");
}


constexpr std::size_t invoke_key_bytes = 32;
constexpr std::string_view origin = "sorvel://localhost/";
constexpr const char* shell_closing = "Sorvel is closing.";
constexpr const char* window_label_taken = "A window with this label is already open.";
constexpr const char* window_missing = "The window is no longer open.";
// A page call that is malformed or lacks this run's key is refused without an answer record.
constexpr const char* call_dropped = "Sorvel dropped this call.";
// Replies above this size reach the page as a script ahead of the message's answer, which is then this marker.
constexpr std::size_t message_reply_limit = 1024 * 1024;
constexpr const char* script_delivered = "#";
// Asks the page whether it takes the close request; the page's bridge answers
// how many listeners it called.
constexpr const char* close_request_script =
    "window.__SORVEL_IPC__?window.__SORVEL_IPC__.emit(\"window-close-requested\",null):0";

bool is_application_uri(std::string_view uri) {
    return uri.starts_with(origin) || uri == "sorvel://localhost";
}

std::string page_uri(std::string_view page) { return std::string(origin) + std::string(page); }


void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void respond(WebKitURISchemeRequest* request, std::string text, const std::string& content_type,
             const std::string* policy) {
    const auto size = static_cast<gint64>(text.size());
    auto* body = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer automation) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string_view target = uri ? uri : "";
            // Only the embedded interface runs in a window; the harness may also show a blank page.
            if (is_application_uri(target) || (GPOINTER_TO_INT(automation) && target == "about:blank")) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

// The interface draws its own menus; the web view's menu stays only in text fields.
gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void Shell::serve_scheme_request(WebKitURISchemeRequest* request, void* data) {
    auto* shell = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_application_uri(uri)) return finish_with_error(request, "Unknown application address.");
    const std::string_view path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    auto served = serve_embedded(path);
    if (!served) return finish_with_error(request, "The interface files are unavailable.");
    const std::string& policy = shell->config_.content_security_policy;
    respond(request, std::move(served->body), served->content_type, served->is_page ? &policy : nullptr);
}

// The window a page message comes from, kept alive with the shell.
struct Shell::MessageTarget {
    Shell* shell;
    std::string label;
    std::uint64_t serial;
    WebKitWebView* view;
};

Shell::Shell(const command::AppConfig& config, ShellHandlers handlers, ShellOptions options)
    : config_(config), handlers_(std::move(handlers)), options_(options),
      invoke_key_(platform::random_hex(invoke_key_bytes)) {
    gtk_app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    // Registered with the session manager, which tells the application when the session ends.
    g_object_set(gtk_app_, "register-session", TRUE, nullptr);
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                         static_cast<Shell*>(self)->activate();
                     }),
                     this);
}

Shell::~Shell() {
    // The loop has ended: the remaining windows close now, answering nothing.
    exiting_ = true;
    std::vector<GtkWidget*> open;
    for (const auto& [label, window] : windows_) open.push_back(window.widget);
    for (auto* widget : open) gtk_widget_destroy(widget);
    for (auto source : signal_sources_) g_source_remove(source);
    if (events_source_ != 0) g_source_remove(events_source_);
    replies_.clear();
    if (context_) g_object_unref(context_);
    if (gtk_app_) g_object_unref(gtk_app_);
}

int Shell::run() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("Failed to build Sorvel: the display cannot be opened.\n", stderr);
        loop_ended_ = true;
        return 1;
    }
    const int status = g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
    loop_ended_ = true;
    return status != 0 ? status : exit_status_;
}

void Shell::quit() { g_application_quit(G_APPLICATION(gtk_app_)); }

void Shell::activate() {
    if (activated_) return;
    activated_ = true;
    // The application ends only through request_exit, never by losing its last window on its own.
    g_application_hold(G_APPLICATION(gtk_app_));
    install_menu();
    install_exit_sources();

    // Decided once, before the first web view exists.
    const auto user_variable = user_rendering_variable();
    const auto rendering = choose_web_rendering(
        user_variable ? std::nullopt : display_gl_renderer(gdk_display_get_default()), user_variable);
    accelerated_ = rendering.accelerated;
    std::fprintf(stderr, "%s\n", rendering.reason.c_str());
    // Each blink of WebKit's own caret costs a burst of redrawn frames in both processes for as long as a text
    // field has the focus. The SQL editor hides that caret and draws its own, whose blink stops when idle; the
    // other fields show theirs steadily. Turning the blink off ("gtk-cursor-blink") is worse: WebKit then redraws a
    // focused contenteditable continuously. So the period is made too long to ever come round.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", G_MAXINT, nullptr);

    const auto& identifier = config_.identifier;
    auto data = platform::application_data_directory(identifier);
    auto cache = platform::application_cache_directory(identifier);
    WebKitWebsiteDataManager* manager = nullptr;
    if (data && cache) {
        std::error_code error;
        platform::create_private_directories(*data / "webview");
        std::filesystem::create_directories(*cache / "webview", error);
        // Local storage (preferences, theme) persists here and is shared by every window.
        manager = webkit_website_data_manager_new("base-data-directory", (*data / "webview").c_str(),
                                                  "base-cache-directory", (*cache / "webview").c_str(), nullptr);
    } else {
        std::fprintf(stderr, "Sorvel keeps this run's interface storage in memory: %s\n", data.error().c_str());
        manager = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    webkit_web_context_register_uri_scheme(
        context_, "sorvel",
        [](WebKitURISchemeRequest* request, gpointer self) { serve_scheme_request(request, self); }, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "sorvel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "sorvel");

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(
            context_, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info, "Sorvel");
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                                     auto* target = static_cast<Shell*>(shell);
                                     auto settings = target->config_.start_window;
                                     if (target->windows_.contains(settings.label)) {
                                         settings.label = target->next_automation_label();
                                     }
                                     auto view = target->open_window(settings);
                                     return view ? *view : nullptr;
                                 }),
                                 self);
            }),
            this);
    } else if (auto opened = open_window(config_.start_window); !opened) {
        std::fprintf(stderr, "Sorvel could not open its window: %s\n", opened.error().c_str());
    }
    if (ready_) ready_();
}

// Windows the harness opens itself are outside the window grant; project
// windows come from the program's own project commands.
std::string Shell::next_automation_label() {
    return "automation-" + std::to_string(++automation_windows_);
}

std::expected<WebKitWebView*, std::string> Shell::open_window(const command::WindowConfig& spec) {
    const std::string& label = spec.label;
    if (exiting_) return std::unexpected(std::string(shell_closing));
    if (windows_.contains(label)) return std::unexpected(std::string(window_label_taken));
    if (handlers_.window_may_open) {
        if (auto admitted = handlers_.window_may_open(); !admitted) return std::unexpected(std::move(admitted.error()));
    }
    const std::uint64_t serial = next_serial_++;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(invoke_key_, label, options_.automation, options_.start_commands);
    const char* allowed[] = {"sorvel://localhost/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", g_getenv("SORVEL_DEVELOPER_TOOLS") != nullptr,
        "enable-write-console-messages-to-stdout", options_.automation, "javascript-can-access-clipboard", FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr);
    if (!accelerated_) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    auto target = std::make_unique<MessageTarget>(MessageTarget{this, label, serial, view});
    // Each call carries its own answer channel: the page's message resolves with the reply's text.
    g_signal_connect(content, "script-message-with-reply-received::ipc",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         auto* from = static_cast<MessageTarget*>(data);
                         from->shell->receive_call(from->label, from->serial, from->view, value, reply);
                         return TRUE;
                     }),
                     target.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    // The page asks to destroy its own window once it has agreed to close.
    g_signal_connect(content, "script-message-received::window",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         auto* from = static_cast<MessageTarget*>(data);
                         const char* current = webkit_web_view_get_uri(from->view);
                         if (!current || !is_application_uri(current)) return;
                         char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
                         if (!text) return;
                         const auto message = nlohmann::json::parse(text, nullptr, false);
                         g_free(text);
                         if (!window_message_allowed(message, from->shell->invoke_key_)) return;
                         from->shell->destroy_window(from->label, from->serial);
                     }),
                     target.get());
    webkit_user_content_manager_register_script_message_handler(content, "window");
    g_object_unref(content);

    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), GINT_TO_POINTER(options_.automation ? 1 : 0));
    g_signal_connect(view, "context-menu", G_CALLBACK(context_menu), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);

    GtkWidget* window = gtk_application_window_new(gtk_app_);
    // The page draws the window's menubar over the same menus; the native one stays the application's (its actions
    // and accelerators work through it) without a second bar drawn above the page.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    set_window_icon(GTK_WINDOW(window));
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry limits{};
        limits.min_width = spec.min_width;
        limits.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    }
    if (spec.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The page sees a key first. WebKit answers a key the page left unhandled
    // by sending it to the window once more, and the web view then lets it
    // pass: that second arrival goes to the menu's accelerators and stops
    // here, since GTK's own handling would hand it to the page again (a key
    // without an accelerator, a lone Shift, would circle for ever).
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) {
                         if (gtk_window_propagate_key_event(GTK_WINDOW(widget), event)) return TRUE;
                         gtk_window_activate_key(GTK_WINDOW(widget), event);
                         return TRUE;
                     }),
                     nullptr);
    // The page (or the automation session) closing its view closes its window. The view can outlive its window
    // (an automation session holds it), so the window is looked up, not kept.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* from = static_cast<MessageTarget*>(data);
                         from->shell->destroy_window(from->label, from->serial);
                     }),
                     target.get());
    // A page killed with its process (a logout signals the whole process group) cannot answer a quit request.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         auto* from = static_cast<MessageTarget*>(data);
                         from->shell->page_gone(from->label, from->serial);
                     }),
                     target.get());
    // The desktop's close button asks the page first (see close_requested).
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* from = static_cast<MessageTarget*>(data);
                         if (from->shell->exiting_) return FALSE;
                         from->shell->close_requested(from->label, from->serial);
                         return TRUE;
                     }),
                     target.get());
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* from = static_cast<MessageTarget*>(data);
                         from->shell->window_destroyed(from->label, from->serial);
                     }),
                     target.get());

    windows_[label] = Window{window, view, serial, false, {}};
    targets_.push_back(std::move(target));
    webkit_web_view_load_uri(view, page_uri(spec.page).c_str());
    gtk_widget_show_all(window);
    return view;
}

// A page that takes the request decides; a page without a listener (it failed
// to load or shows its error screen) cannot, and its window closes at once.
void Shell::close_requested(const std::string& label, std::uint64_t serial) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.serial != serial) return;
    struct Asked {
        Shell* shell;
        std::string label;
        std::uint64_t serial;
    };
    const char* current = webkit_web_view_get_uri(it->second.view);
    if (!current || !is_application_uri(current)) return destroy_window(label, serial);
    webkit_web_view_evaluate_javascript(
        it->second.view, close_request_script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool taken = value && jsc_value_is_number(value) && jsc_value_to_int32(value) > 0;
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            if (!taken) asked->shell->destroy_window(asked->label, asked->serial);
        },
        new Asked{this, label, serial});
}

void Shell::destroy_window(const std::string& label, std::uint64_t serial) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.serial != serial) return;
    gtk_widget_destroy(it->second.widget);
}

bool Shell::has_window(const std::string& label) const { return windows_.contains(label); }

std::expected<void, std::string> Shell::present_window(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(std::string(window_missing));
    gtk_window_deiconify(GTK_WINDOW(it->second.widget));
    gtk_window_present(GTK_WINDOW(it->second.widget));
    return {};
}

void Shell::set_window_title(const std::string& label, const std::string& title) {
    if (auto it = windows_.find(label); it != windows_.end()) {
        gtk_window_set_title(GTK_WINDOW(it->second.widget), title.c_str());
    }
}

bool Shell::run_on_main(const std::function<void()>& task) {
    if (g_main_context_is_owner(g_main_context_default())) {
        task();
        return true;
    }
    // The call outlives an abandoned wait; its lock keeps a late run from
    // starting once the caller has given up.
    struct MainCall {
        std::mutex lock;
        const std::function<void()>* task;
        bool abandoned = false;
        std::promise<void> done;
    };
    auto call = std::make_shared<MainCall>();
    call->task = &task;
    auto finished = call->done.get_future();
    post([call] {
        std::lock_guard held(call->lock);
        if (call->abandoned) return;
        (*call->task)();
        call->done.set_value();
    });
    constexpr auto poll = std::chrono::milliseconds(50);
    while (finished.wait_for(poll) != std::future_status::ready) {
        if (!loop_ended_.load()) continue;
        std::lock_guard held(call->lock);
        if (finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
        call->abandoned = true;
        return false;
    }
    return true;
}

void Shell::window_destroyed(const std::string& label, std::uint64_t serial) {
    const std::string closed = label;  // `label` lives in the target erased below
    auto it = windows_.find(closed);
    const bool current = it != windows_.end() && it->second.serial == serial;
    if (current) windows_.erase(it);
    // The closed page's calls are released unanswered.
    std::erase_if(replies_, [serial](const auto& entry) { return entry.second->serial == serial; });
    // The view and its content manager can outlive the window (an automation session holds them): what they
    // emit later must not reach the target erased here.
    for (const auto& target : targets_) {
        if (target->serial != serial) continue;
        g_signal_handlers_disconnect_by_data(target->view, target.get());
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(target->view), target.get());
    }
    std::erase_if(targets_, [serial](const auto& target) { return target->serial == serial; });
    if (!current) return;
    if (handlers_.window_destroyed) handlers_.window_destroyed(closed);
    if (windows_.empty()) request_exit(std::nullopt);
}

void Shell::page_gone(const std::string& label, std::uint64_t serial) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.serial != serial) return;
    it->second.page_gone = true;
    if (handlers_.page_gone) handlers_.page_gone(label);
}

std::vector<std::string> Shell::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

void Shell::show_file_dialog(const command::FileDialogRequest& request,
                             std::function<void(command::FileDialogAnswer)> done) {
    auto found = windows_.find(request.window_label);
    GtkWindow* parent = found == windows_.end() ? nullptr : GTK_WINDOW(found->second.widget);
    present_file_dialog(parent, request, std::move(done));
}

void post_to_main(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Shell::post(std::function<void()> task) { post_to_main(std::move(task)); }

void Shell::evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// A page call's answer channel, held on the main thread until its command replies; the script context makes the
// reply's value.
struct Shell::PendingReply {
    std::string label;
    std::uint64_t serial = 0;
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;

    PendingReply(std::string window, std::uint64_t window_serial, WebKitScriptMessageReply* channel, JSCContext* script)
        : label(std::move(window)), serial(window_serial), reply(webkit_script_message_reply_ref(channel)),
          context(JSC_CONTEXT(g_object_ref(script))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

void Shell::receive_call(const std::string& label, std::uint64_t serial, WebKitWebView* view, JSCValue* value,
                         WebKitScriptMessageReply* reply) {
    const char* current = webkit_web_view_get_uri(view);
    if (!current || !is_application_uri(current)) return webkit_script_message_reply_return_error_message(reply, call_dropped);
    // The bridge sends its call as JSON text; any other value is read as JSON.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (!text) return webkit_script_message_reply_return_error_message(reply, call_dropped);
    const std::uint64_t token = next_reply_++;
    replies_.emplace(token, std::make_unique<PendingReply>(label, serial, reply, jsc_value_get_context(value)));
    const bool routed = route_ipc_message(
        config_, handlers_.commands, invoke_key_, label, text,
        [this, token](std::uint64_t id, command::CommandOutcome outcome) {
            // Written where the command answered, often a worker: the main thread only hands it over. One
            // string, never copied whole: the script form "...deliver([id,ok,value])" holds the message form
            // "[ok,value]" as its tail.
            const bool ok = outcome.has_value();
            std::string reply_text = "window.__SORVEL_IPC__.deliver([" + std::to_string(id) + ",";
            const std::size_t tail = reply_text.size() - 1;
            reply_text += ok ? "true," : "false,";
            append_reply_json(reply_text, ok ? *outcome : outcome.error());
            outcome = command::CommandOutcome{};
            if (reply_text.size() - tail > message_reply_limit) {
                // The page reads a large reply as a script literal, copied fewer times than a message's value;
                // the message then only says where it went.
                reply_text += "])";
                return post([this, token, script = std::move(reply_text)] { answer(token, script_delivered, &script); });
            }
            reply_text[tail] = '[';
            reply_text += ']';
            post([this, token, reply_text = std::move(reply_text), tail] { answer(token, std::string_view(reply_text).substr(tail)); });
        },
        options_.automation);
    g_free(text);
    if (!routed) answer(token, std::nullopt);
}

void Shell::answer(std::uint64_t token, std::optional<std::string_view> reply_text, const std::string* script) {
    auto node = replies_.extract(token);
    if (node.empty()) return;
    const PendingReply& pending = *node.mapped();
    if (!reply_text) return webkit_script_message_reply_return_error_message(pending.reply, call_dropped);
    auto window = windows_.find(pending.label);
    if (window == windows_.end() || window->second.serial != pending.serial) return;  // released unanswered
    // An event sent before this reply reaches the page first.
    flush_events(window->second);
    if (script) evaluate(window->second.view, *script);
    GBytes* bytes = g_bytes_new_static(reply_text->data(), reply_text->size());
    JSCValue* value = jsc_value_new_string_from_bytes(pending.context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

void Shell::flush_events(Window& window) {
    if (window.pending_events.empty()) return;
    evaluate(window.view, window.pending_events);
    window.pending_events.clear();
}

void Shell::emit(const command::EventTarget& target, std::string_view event, const command::ReplyJson& payload) {
    std::string script = "window.__SORVEL_IPC__&&window.__SORVEL_IPC__.emit(";
    append_reply_json(script, command::ReplyJson(std::string(event)));
    script += ',';
    append_reply_json(script, payload);
    script += ");";
    post([this, label = target.window_label, script = std::move(script)] {
        for (auto& [name, window] : windows_) {
            if (!label.empty() && name != label) continue;
            window.pending_events += script;
        }
        // The events of one turn of the loop reach each page as one script.
        if (events_source_ != 0) return;
        events_source_ = g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* shell = static_cast<Shell*>(data);
                shell->events_source_ = 0;
                for (auto& [name, window] : shell->windows_) shell->flush_events(window);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    });
}

}  // namespace sorvel::shell
