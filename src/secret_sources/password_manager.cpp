/*
 * Turns a browse request into `op` arguments, runs the tool, and boils its JSON down to ids,
 * labels and references; separately reports whether the tool and the agent socket are there. How
 * deep a browse goes follows from which ids are present: none lists vaults, a vault lists its
 * items, vault and item together list the item's fields. The request is checked before the tool
 * starts, and the returned entries are checked before they are passed on. The Record
 * specialisations tie JSON member names to the structs.
 */
#include "secret_sources/password_manager.hpp"

#include <sys/stat.h>

#include "common/text_rules.hpp"
#include "model/record_form.hpp"
#include "common/utf8.hpp"
#include "secret_sources/onepassword_cli.hpp"
#include "secret_sources/source_check.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;
using secret_sources::BrowseChoice;
using secret_sources::BrowseRequest;
using secret_sources::BrowseResult;
using secret_sources::PasswordManagerStatus;

template <>
struct Record<BrowseRequest> {
    static constexpr std::string_view expecting = "struct BrowseRequest";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"account", &BrowseRequest::account, defaulted},
        Member{"vaultId", &BrowseRequest::vault_id, defaulted},
        Member{"itemId", &BrowseRequest::item_id, defaulted},
    };
};

template <>
struct Record<BrowseChoice> {
    static constexpr std::string_view expecting = "struct BrowseChoice";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"id", &BrowseChoice::id, required},
        Member{"label", &BrowseChoice::label, required},
        Member{"reference", &BrowseChoice::reference, optional},
    };
};

template <>
struct Record<BrowseResult> {
    static constexpr std::string_view expecting = "struct BrowseResult";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"kind", &BrowseResult::kind, required},
        Member{"choices", &BrowseResult::choices, required},
    };
};

template <>
struct Record<PasswordManagerStatus> {
    static constexpr std::string_view expecting = "struct PasswordManagerStatus";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"onepasswordAvailable", &PasswordManagerStatus::onepassword_available, required},
        Member{"onepasswordVersion", &PasswordManagerStatus::onepassword_version, optional},
        Member{"message", &PasswordManagerStatus::message, required},
        Member{"onepasswordAgentSocket", &PasswordManagerStatus::onepassword_agent_socket, required},
        Member{"onepasswordAgentAvailable", &PasswordManagerStatus::onepassword_agent_available, required},
    };
};

// Explicit instantiations put RecordForm's member definitions for these types into this
// translation unit; the header's Form specialisations derive from them.
template struct RecordForm<BrowseRequest>;
template struct RecordForm<BrowseChoice>;
template struct RecordForm<BrowseResult>;
template struct RecordForm<PasswordManagerStatus>;

}  // namespace sorvel::model

namespace sorvel::secret_sources {
namespace {

constexpr const char* invalid_ids = "Choose a valid 1Password vault and item.";
constexpr const char* invalid_metadata = "1Password returned invalid item metadata.";
constexpr const char* unsupported_metadata = "1Password returned unsupported item metadata.";
constexpr const char* too_many_entries =
    "This 1Password list exceeds 1,000 entries. Paste a secret reference from 1Password instead.";
constexpr const char* available_message =
    "1Password CLI is installed. Authorization is requested only when you browse or connect.";
constexpr const char* install_version_2 = "Install 1Password CLI version 2.";

// An absent id is fine, a present but empty one is not. Allowing letters and digits only also
// means that item_id, passed as a bare argument, can never start with a dash and be taken for an
// option.
bool valid_id(const std::optional<std::string>& id) {
    if (!id) return true;
    if (id->empty() || id->size() > max_browse_id_length) return false;
    for (char c : *id) {
        const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ascii_alnum) return false;
    }
    return true;
}

// The JSON member holding the visible name differs by level. The final return is reached only by a
// value outside the enum.
const char* label_member(BrowseKind kind) {
    switch (kind) {
        case BrowseKind::vaults: return "name";
        case BrowseKind::items: return "title";
        case BrowseKind::fields: return "label";
    }
    return "name";
}

// An empty result means skip this entry: the caller drops it and goes on, so one odd entry does
// not fail the list.
std::optional<BrowseChoice> choice_of(BrowseKind kind, const model::Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto id = entry.find("id");
    const auto label = entry.find(label_member(kind));
    if (id == entry.end() || !id->is_string() || label == entry.end() || !label->is_string()) return std::nullopt;
    // Copies just these members, which is how field values in the tool's output are left behind.
    BrowseChoice choice{id->get<std::string>(), label->get<std::string>(), std::nullopt};
    if (kind == BrowseKind::fields) {
        const auto reference = entry.find("reference");
        if (reference == entry.end() || !reference->is_string()) return std::nullopt;
        choice.reference = reference->get<std::string>();
        // A reference that validate_secret_source would reject is not offered; a field without one
        // is skipped as well.
        if (!is_valid_onepassword_reference(*choice.reference)) return std::nullopt;
    }
    // Limits are in bytes and inclusive: a label of 512 bytes passes, one of 513 drops the entry.
    if (choice.id.size() > max_choice_id_bytes || choice.label.size() > max_choice_label_bytes ||
        text::has_control_character(choice.label)) {
        return std::nullopt;
    }
    return choice;
}

// "2." and more, trimmed, with bytes that are not UTF-8 replaced.
std::optional<std::string> version_of(const std::string& output) {
    const std::string readable = text::utf8_lossy(output);
    std::string version(text::trim(readable));
    // The dot is part of the test: "2.30.0" with a trailing newline is trimmed and passes, while
    // "20.1.0" fails.
    if (version.size() >= 2 && version.starts_with("2.")) return version;
    return std::nullopt;
}

// Shows that a socket file exists, not that an agent is listening; no connection is made.
bool agent_socket_exists(const std::filesystem::path& home) {
    const auto path = home / ".1password" / "agent.sock";
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

model::ReadResult<BrowseRequest> BrowseRequest::from_arg(const model::Json& value) {
    return model::read_json_value<BrowseRequest>(value);
}

std::expected<std::vector<std::string>, AppError> browse_arguments(const BrowseRequest& request) {
    // An item id without a vault id is refused, since the branches below test the vault first and
    // would list vaults instead.
    if (!valid_id(request.vault_id) || !valid_id(request.item_id) || (request.item_id && !request.vault_id)) {
        return std::unexpected(credential_provider_error(invalid_ids));
    }
    std::vector<std::string> arguments;
    if (!request.vault_id) {
        arguments = {"vault", "list"};
    } else if (!request.item_id) {
        arguments = {"item", "list", "--vault=" + *request.vault_id};
    } else {
        arguments = {"item", "get", *request.item_id, "--vault=" + *request.vault_id};
    }
    arguments.emplace_back("--format=json");
    auto account = onepassword_account_args(request.account);
    if (!account) return std::unexpected(std::move(account.error()));
    arguments.insert(arguments.end(), account->begin(), account->end());
    return arguments;
}

std::expected<BrowseResult, AppError> browse_choices(BrowseKind kind, std::string_view output) {
    const model::Json parsed = model::Json::parse(output, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(credential_provider_error(invalid_metadata));
    const model::Json* entries = &parsed;
    // Vault and item lists are bare arrays, while a single item is an object whose array sits
    // under "fields".
    if (kind == BrowseKind::fields) {
        const auto fields = parsed.is_object() ? parsed.find("fields") : parsed.end();
        if (!parsed.is_object() || fields == parsed.end()) return std::unexpected(credential_provider_error(unsupported_metadata));
        entries = &*fields;
    }
    if (!entries->is_array()) return std::unexpected(credential_provider_error(unsupported_metadata));
    // Counts the raw entries before filtering: 1,000 pass and 1,001 are an error even if many
    // would have been skipped.
    if (entries->size() > max_browse_entries) return std::unexpected(credential_provider_error(too_many_entries));
    BrowseResult result{kind, {}};
    for (const auto& entry : *entries) {
        if (auto choice = choice_of(kind, entry)) result.choices.push_back(std::move(*choice));
    }
    return result;
}

asio::awaitable<std::expected<BrowseResult, AppError>> browse_onepassword(BrowseRequest request) {
    auto arguments = browse_arguments(request);
    if (!arguments) co_return std::unexpected(std::move(arguments.error()));
    // Must follow the same order of tests as browse_arguments, or the output would be read as the
    // wrong level.
    const BrowseKind kind = !request.vault_id ? BrowseKind::vaults : !request.item_id ? BrowseKind::items : BrowseKind::fields;
    auto output = co_await run_onepassword_cli(std::move(*arguments), browse_output_limit);
    if (!output) co_return std::unexpected(std::move(output.error()));
    co_return browse_choices(kind, *output);
}

// Fills the status step by step and returns early with the failing step's message, leaving
// onepassword_available false. The agent result is set before the CLI checks, so it holds even
// when the tool is absent.
asio::awaitable<PasswordManagerStatus> password_manager_status(bool include_agent,
                                                               std::optional<std::filesystem::path> home) {
    PasswordManagerStatus status;
    status.onepassword_agent_socket = std::string(onepassword_agent_socket);
    status.onepassword_agent_available = include_agent && home && agent_socket_exists(*home);
    auto path = find_onepassword_cli();
    if (!path) {
        status.message = path.error().message;
        co_return status;
    }
    if (auto trusted = verify_onepassword_cli(*path); !trusted) {
        status.message = trusted.error().message;
        co_return status;
    }
    std::vector<std::string> arguments{"--version"};
    // Calls execute directly with the path already verified, to use the short version limits in
    // place of the 90-second deadline.
    auto output = co_await execute_onepassword_cli(*path, std::move(arguments), version_deadline, version_output_limit);
    if (!output) {
        status.message = output.error().message;
        co_return status;
    }
    // Available is set only for a version 2 answer; a tool that runs but reports something else
    // gets the install message.
    if (auto version = version_of(*output)) {
        status.onepassword_available = true;
        status.onepassword_version = std::move(*version);
        status.message = available_message;
    } else {
        status.message = install_version_2;
    }
    co_return status;
}

}  // namespace sorvel::secret_sources
