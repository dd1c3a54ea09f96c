/*
 * Builds AppError values from plain sentences or SSH client text, and adds to a finished error the
 * stage at which connecting failed.
 */
#include "postgres/app_error.hpp"

namespace sorvel::postgres {

AppError app_error_from_message(std::string message) {
    AppError error;
    error.message = std::move(message);
    return error;
}

AppError app_error_from_ssh(std::string_view client_text) {
    AppError error = app_error_from_message("SSH connection failed: " + std::string(client_text));
    error.code = "SSH_ERROR";
    return error;
}

AppError annotate_connection_stage(AppError error, std::string_view operation, std::string_view session) {
    std::string line = "Connection stage: ";
    line.append(operation).append(" / ").append(session).append(".");
    // An absent or empty detail is replaced, so the text never starts with a blank line; "timeout"
    // becomes "timeout", a newline, then "Connection stage: Connect / SQL session."
    if (!error.detail || error.detail->empty()) {
        error.detail = std::move(line);
    } else {
        error.detail->append("\n").append(line);
    }
    return error;
}

}  // namespace sorvel::postgres
