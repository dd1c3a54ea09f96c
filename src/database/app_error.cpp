/*
 * Builds AppError values from plain text, adds connection context to them and turns them into the
 * JSON reply form.
 */
#include "database/app_error.hpp"

namespace sorvel::database {

AppError app_error_from_message(std::string message) {
    AppError error;
    error.message = std::move(message);
    return error;
}

// Keeps existing detail and adds the stage on a new line: detail "x" with "Open" and "SQL" becomes
// "x", then "Connection stage: Open / SQL."
AppError annotate_connection_stage(AppError error, std::string_view operation, std::string_view session) {
    std::string line = "Connection stage: ";
    line.append(operation).append(" / ").append(session).append(".");
    if (!error.detail || error.detail->empty()) {
        error.detail = std::move(line);
    } else {
        error.detail->append("\n").append(line);
    }
    return error;
}

app::ReplyJson app_error_to_invoke_error(AppError error) {
    // The message is always present; an unset optional field is left out instead of being sent as
    // null.
    app::ReplyJson out = app::ReplyJson::object();
    out["message"] = std::move(error.message);
    if (error.code) out["code"] = std::move(*error.code);
    if (error.detail) out["detail"] = std::move(*error.detail);
    if (error.hint) out["hint"] = std::move(*error.hint);
    if (error.position) out["position"] = *error.position;
    return out;
}

}  // namespace sorvel::database
