#pragma once

// The installed assistants as the AI settings show them: approval and
// revision from the grants, presence and sign-in from fresh probes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ai/grants/grants.hpp"
#include "model/json_form.hpp"

namespace sorvel::ai {

inline constexpr std::string_view installed_assistants_changed_event = "installed-assistants-changed";

struct InstalledProviderStatus {
    InstalledProvider id = InstalledProvider::codex;
    std::uint64_t revision = 0;
    bool approved = false;
    bool installed = false;
    std::optional<bool> authenticated;
    std::optional<std::string> auth_detail;
    std::optional<std::string> binary_path;
};

struct InstalledStatus {
    std::uint64_t revision = 0;
    std::vector<InstalledProviderStatus> providers;
};

// Probes the three assistants at once; never fails.
asio::awaitable<InstalledStatus> installed_status(GrantSettings settings);

}  // namespace sorvel::ai

namespace sorvel::model {
template <>
struct Form<ai::InstalledProviderStatus> : RecordForm<ai::InstalledProviderStatus> {};
extern template struct RecordForm<ai::InstalledProviderStatus>;
template <>
struct Form<ai::InstalledStatus> : RecordForm<ai::InstalledStatus> {};
extern template struct RecordForm<ai::InstalledStatus>;
}  // namespace sorvel::model
