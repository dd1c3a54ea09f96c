#include "postgres/app_error.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

template <>
struct Record<postgres::AppError> {
    static constexpr std::string_view expecting = "struct AppError";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"message", &postgres::AppError::message, required},
        Member{"code", &postgres::AppError::code, optional, omit_when_none},
        Member{"detail", &postgres::AppError::detail, optional, omit_when_none},
        Member{"hint", &postgres::AppError::hint, optional, omit_when_none},
        Member{"position", &postgres::AppError::position, optional, omit_when_none},
    };
};

template struct RecordForm<postgres::AppError>;

}  // namespace sorvel::model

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
    if (!error.detail || error.detail->empty()) {
        error.detail = std::move(line);
    } else {
        error.detail->append("\n").append(line);
    }
    return error;
}

}  // namespace sorvel::postgres
