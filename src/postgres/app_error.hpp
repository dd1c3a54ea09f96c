#pragma once

// The application's one structured failure: an application sentence, or what
// PostgreSQL (or the client library) reported, kept whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>


namespace sorvel::postgres {

struct AppError {
    std::string message;
    std::optional<std::string> code;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
    std::optional<std::uint32_t> position;

    bool operator==(const AppError&) const = default;
};

AppError app_error_from_message(std::string message);

// A failure the SSH client reported: "SSH connection failed: {its text}" with the code SSH_ERROR.
AppError app_error_from_ssh(std::string_view client_text);

// Adds "Connection stage: {operation} / {session}." to the detail.
AppError annotate_connection_stage(AppError error, std::string_view operation, std::string_view session);


// Operation and session names of the connection-stage line.
namespace stage {
inline constexpr std::string_view connect = "Connect";
inline constexpr std::string_view test_connection = "Test Connection";
inline constexpr std::string_view sql_session = "SQL session";
inline constexpr std::string_view control_session = "Control session";
}  // namespace stage

}  // namespace sorvel::postgres
