#pragma once

// Checks of a data source's target that need no network: names present,
// port set, and not a hosted provider's transaction-pooling endpoint.

#include <expected>
#include <string>

#include "model/app_error_form.hpp"
#include "model/connection.hpp"

namespace sorvel::postgres {

std::expected<void, AppError> validate_connection_target(const model::ConnectionConfig& config);

// Text without the white space around it.
std::string trim_text(std::string_view text);

}  // namespace sorvel::postgres
