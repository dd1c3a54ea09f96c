#pragma once

#include <string>
#include <vector>

namespace sorvel::app {

struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centred = false;
    bool hidden_title = false;
};

struct UpdaterConfig {
    std::string endpoint;  // empty: this build does not update itself
    std::string public_key;
    bool require_signed_version = true;
};

// The fixed configuration: built once from literals, read-only afterwards.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string executable_name;
    WindowConfig start_window;
    std::string content_security_policy;
    std::vector<std::string> granted_window_patterns;  // "main", "project-*"
    UpdaterConfig updater;
};

AppConfig generate_app_context();

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it. Ends the process when that thread cannot be started.
AppConfig generate_app_context_on_thread();

// True when a window with this label may call the application's commands.
bool window_is_granted(const AppConfig& config, std::string_view label);

}  // namespace sorvel::app
