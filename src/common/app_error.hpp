#pragma once

// The application's one structured failure: an application sentence, or what
// PostgreSQL, the client library or the SSH client reported, kept whole.
// Its JSON form is in model/app_error_form.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

struct AppError {
    std::string message;
    std::optional<std::string> code;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
    std::optional<std::uint32_t> position;

    bool operator==(const AppError&) const = default;
};

// An application sentence as a failure.
inline AppError app_error_from_message(std::string_view message) {
    AppError error;
    error.message = std::string(message);
    return error;
}

// A failure the SSH client reported: "SSH connection failed: {its text}" with the code SSH_ERROR.
inline AppError app_error_from_ssh(std::string_view client_text) {
    AppError error = app_error_from_message("SSH connection failed: " + std::string(client_text));
    error.code = "SSH_ERROR";
    return error;
}

}  // namespace sorvel
