#pragma once

// libpq's failures as AppError: server reports keep their fields; client
// failures get the client's short description of the failure kind and the
// cause as detail.

#include <optional>
#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "model/app_error_form.hpp"

namespace sorvel::postgres {

// The client's descriptions of its failure kinds.
namespace client_failure {
inline constexpr std::string_view io = "error communicating with the server";
inline constexpr std::string_view tls = "error performing TLS handshake";
inline constexpr std::string_view closed = "connection closed";
inline constexpr std::string_view db = "db error";
inline constexpr std::string_view authentication = "authentication error";
inline constexpr std::string_view configuration = "invalid configuration";
inline constexpr std::string_view connect = "error connecting to server";
inline constexpr std::string_view timeout = "timeout waiting for server";
inline constexpr std::string_view unexpected_message = "unexpected message from server";
}  // namespace client_failure

AppError client_error(std::string_view kind, std::optional<std::string> cause = std::nullopt);

// A result with an error (or a notice): the server's fields when it sent a
// report, else the client's text classified.
AppError app_error_from_result(const PGresult* result, bool during_startup = false);

// libpq's error text where no result exists (start-up failures, a connection
// that broke while idle). A server report in the verbose text keeps its
// SQLSTATE, detail and hint.
AppError app_error_from_connection_text(std::string_view text, bool during_startup);

}  // namespace sorvel::postgres
