#pragma once

// The update commands' work: the check, the download with its checks, and
// the installation after every window agreed. Each takes the state object,
// the runtime and how a changed status reaches the windows.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "command/runtime.hpp"
#include "updates/release_server.hpp"
#include "updates/status.hpp"

namespace sorvel::updates {

inline constexpr std::chrono::seconds automatic_check_interval{21'600};  // 6 hours, on the monotonic clock
inline constexpr std::chrono::seconds check_time_limit{30};
inline constexpr std::chrono::seconds download_time_limit{300};
inline constexpr std::uint64_t download_limit = 134'217'728;  // bytes
inline constexpr std::chrono::milliseconds progress_interval{150};
inline constexpr std::size_t notes_limit = 16'384;  // characters

inline constexpr const char* check_failed = "Could not check for updates. Try again later.";
inline constexpr const char* unsafe_address = "The update service returned an unsafe download address.";
inline constexpr const char* operation_running = "An update operation is already in progress.";
inline constexpr const char* check_first = "Check for updates before downloading.";
inline constexpr const char* download_too_large = "The update exceeds the supported download size.";
inline constexpr const char* download_failed =
    "The update could not be downloaded or its signature could not be verified. Your current version is unchanged.";
inline constexpr const char* validation_ended = "The update could not be validated.";
inline constexpr const char* validation_failed =
    "The update did not pass Sorvel's application and credential-helper checks. Your current version is unchanged.";
inline constexpr const char* downloaded_unavailable = "The downloaded update is unavailable. Check for updates again.";
inline constexpr const char* install_failed =
    "The update could not be installed. Your project remains open; try again or install the package manually.";

struct Updater {
    command::Runtime& runtime;
    Updates& updates;
    PublishStatus publish;
    UpdaterSettings settings;
    std::string_view carried_broker;  // the credential broker this application carries
    std::string install_prefix;       // the folder an installation replaces
};

asio::awaitable<std::expected<UpdateStatus, std::string>> check_updates(Updater updater, bool automatic);

asio::awaitable<std::expected<UpdateStatus, std::string>> download_update(Updater updater);

// Takes the update out of the slot and installs it over the install folder.
// On success the caller restarts the application; on failure the status and
// the slot are already set back and the answer is what the windows are told.
asio::awaitable<std::expected<void, std::string>> install_downloaded_update(Updater updater);

}  // namespace sorvel::updates
