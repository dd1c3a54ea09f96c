#pragma once

// The application's fixed configuration: built once at start from literals,
// read-only afterwards, and readable by every command body.

#include <string>
#include <string_view>
#include <vector>

namespace sorvel::command {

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

    // In-app updates need both the release manifest's address and the key that signs releases.
    bool offered() const { return !endpoint.empty() && !public_key.empty(); }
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

// True when a window with this label may call the application's commands.
bool window_is_granted(const AppConfig& config, std::string_view label);

}  // namespace sorvel::command
