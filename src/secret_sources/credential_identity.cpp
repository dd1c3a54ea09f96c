/*
 * Checks the three parts of a keyring item's name and builds its service and account texts,
 * without touching the keyring.
 */
#include "secret_sources/credential_identity.hpp"

#include <nlohmann/json.hpp>

#include "common/text_rules.hpp"

namespace sorvel::secret_sources {
namespace {

// The limit counts bytes, not characters: 256 two-byte letters just fit.
bool valid_part(std::string_view part) {
    return !text::is_blank(part) && part.size() <= maximum_identity_part && !text::has_control_character(part);
}

}  // namespace

std::expected<CredentialIdentity, std::string> credential_identity(std::string_view identifier,
                                                                   std::string_view project_id,
                                                                   std::string_view profile_id) {
    for (auto part : {identifier, project_id, profile_id}) {
        if (!valid_part(part)) return std::unexpected(std::string("The credential identity is invalid."));
    }
    try {
        // JSON quoting keeps the two ids apart: "a,b" with "c" gives ["a,b","c"], never the
        // account of "a" with "b,c".
        const nlohmann::json account = nlohmann::json::array({project_id, profile_id});
        return CredentialIdentity{std::string(identifier) + std::string(credential_service_suffix), account.dump()};
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot name an item.
        return std::unexpected(std::string("The credential identity is invalid."));
    }
}

}  // namespace sorvel::secret_sources
