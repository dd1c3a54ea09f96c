#pragma once

// Filling a data source's secrets from their outside sources right before a
// connection opens: a 1Password field through the command-line tool, or an
// environment variable of the environment Sorvel started with. Nothing is
// cached and there is no fallback to a stored or typed secret.

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "model/connection.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::secret_sources {

// A resolved secret is 1 to this many bytes, without NUL.
inline constexpr std::size_t max_resolved_secret_bytes = 65536;

asio::awaitable<std::expected<std::string, AppError>> resolve_secret_source(model::SecretSource source);

// The config with the secrets of its sources filled in. Every set source is
// checked first; only the sources the connection uses are read.
asio::awaitable<std::expected<model::ConnectionConfig, AppError>> resolve_credential_sources(
    model::ConnectionConfig config);

}  // namespace sorvel::secret_sources
