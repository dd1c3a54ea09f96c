#pragma once

// The connection editor's 1Password helpers: browsing vaults, items and
// fields for a secret reference, and whether the command-line tool and the
// SSH agent are usable. Only names, ids and references leave this module;
// the field values the tool prints are dropped.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/json_form.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::secret_sources {

inline constexpr std::size_t max_browse_id_length = 64;
inline constexpr std::size_t max_browse_entries = 1000;
inline constexpr std::size_t browse_output_limit = 2097152;
inline constexpr std::size_t max_choice_id_bytes = 128;
inline constexpr std::size_t max_choice_label_bytes = 512;
inline constexpr std::chrono::seconds version_deadline{5};
inline constexpr std::size_t version_output_limit = 256;

// How a data source's agentSocketPath names 1Password's SSH agent, below the home folder.
inline constexpr std::string_view onepassword_agent_socket = "~/.1password/agent.sock";

struct BrowseRequest {
    std::string account;
    std::optional<std::string> vault_id;
    std::optional<std::string> item_id;
    static model::ReadResult<BrowseRequest> from_arg(const model::Json& value);
};

enum class BrowseKind { vaults, items, fields };

struct BrowseChoice {
    std::string id;
    std::string label;
    std::optional<std::string> reference;  // fields only
};

struct BrowseResult {
    BrowseKind kind = BrowseKind::vaults;
    std::vector<BrowseChoice> choices;
};

struct PasswordManagerStatus {
    bool onepassword_available = false;
    std::optional<std::string> onepassword_version;
    std::string message;
    std::string onepassword_agent_socket;
    bool onepassword_agent_available = false;
};

// The CLI arguments of one browse level, the account argument last.
std::expected<std::vector<std::string>, AppError> browse_arguments(const BrowseRequest& request);

// The usable entries of the tool's JSON output for a level.
std::expected<BrowseResult, AppError> browse_choices(BrowseKind kind, std::string_view output);

asio::awaitable<std::expected<BrowseResult, AppError>> browse_onepassword(BrowseRequest request);

// Never fails: a failed check becomes `message`. The agent is looked for
// only when asked, below `home`.
asio::awaitable<PasswordManagerStatus> password_manager_status(bool include_agent,
                                                               std::optional<std::filesystem::path> home);

}  // namespace sorvel::secret_sources

namespace sorvel::model {

template <>
struct EnumNames<secret_sources::BrowseKind> {
    static constexpr std::array<std::string_view, 3> names{"vaults", "items", "fields"};
};
template <>
struct Form<secret_sources::BrowseRequest> : RecordForm<secret_sources::BrowseRequest> {};
template <>
struct Form<secret_sources::BrowseChoice> : RecordForm<secret_sources::BrowseChoice> {};
template <>
struct Form<secret_sources::BrowseResult> : RecordForm<secret_sources::BrowseResult> {};
template <>
struct Form<secret_sources::PasswordManagerStatus> : RecordForm<secret_sources::PasswordManagerStatus> {};

}  // namespace sorvel::model
