#pragma once

// Authentication with the keys of an SSH agent. The agent socket is chosen
// and checked here, its identities are listed, and at most 32 of them are
// offered, one at a time and in the agent's order, a certificate as its plain
// subject key. libssh signs through a socket of ours that shows it exactly one
// identity per attempt and passes the signing requests on to the agent.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "ssh/session_thread.hpp"

namespace sorvel::ssh {

inline constexpr std::size_t max_agent_identities = 32;
inline constexpr std::size_t max_agent_socket_path = 4096;
// The agent protocol's own bound on a message.
inline constexpr std::size_t max_agent_message = 256 * 1024;

// True: authenticated; false: every offered key was refused.
asio::awaitable<std::expected<bool, AppError>> authenticate_with_agent(
    detail::SessionThread& session, std::string user, std::optional<std::string> agent_socket_path);

// The key blob to offer for an agent identity: a plain key's blob as it is, a
// certificate's subject key; nothing for a certificate of an unknown kind.
std::optional<std::string> subject_key_blob(std::string_view blob);

}  // namespace sorvel::ssh
