/*
 * Decides whether an outside secret source is well formed, by text rules alone: nothing is looked
 * up in the environment or in 1Password. validate_secret_source picks the check by the source's
 * type and folds every failure into one message, while the reference check is also used by itself
 * when browse results are filtered.
 */
#include "secret_sources/source_check.hpp"

#include "common/text_rules.hpp"

namespace sorvel::secret_sources {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_valid_variable_name(std::string_view name) {
    if (name.empty() || name.size() > max_environment_variable_bytes) return false;
    // A digit may follow but not lead: A1 passes, 1A does not.
    if (!is_ascii_letter(name[0]) && name[0] != '_') return false;
    for (char c : name) {
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

// A blank account passes, because onepassword_account_args then adds no argument.
bool is_valid_account(std::string_view account) {
    return account.size() <= max_onepassword_account_bytes && !text::has_control_character(account);
}

}  // namespace

bool is_valid_onepassword_reference(std::string_view reference) {
    constexpr std::string_view scheme = "op://";
    if (reference.size() > max_onepassword_reference_bytes || text::has_control_character(reference)) return false;
    if (reference.find_first_of("#?\\") != std::string_view::npos || !reference.starts_with(scheme)) return false;
    std::string_view rest = reference.substr(scheme.size());
    std::size_t parts = 0;
    while (true) {
        std::size_t slash = rest.find('/');
        if (text::is_blank(rest.substr(0, slash))) return false;
        ++parts;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return parts == 3 || parts == 4;
}

std::expected<void, std::string> validate_secret_source(const model::SecretSource& source) {
    bool valid = std::visit(
        [](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, model::EnvironmentSource>) {
                return is_valid_variable_name(s.variable);
            } else {
                return is_valid_onepassword_reference(s.reference) && is_valid_account(s.account);
            }
        },
        source);
    if (!valid) return std::unexpected(std::string(invalid_secret_source));
    return {};
}

}  // namespace sorvel::secret_sources
