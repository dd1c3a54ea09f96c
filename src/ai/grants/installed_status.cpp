/*
 * Merges stored approvals with live probe results into one status value and defines the record
 * layouts that give it a JSON form. The settings are taken by value, so the coroutine's copy stays
 * valid while the probes are awaited. Each result is paired with its approval through the
 * provider's enum value.
 */
#include "ai/grants/installed_status.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "ai/installed/probes.hpp"
#include "model/record_form.hpp"

namespace sorvel::ai {

asio::awaitable<InstalledStatus> installed_status(GrantSettings settings) {
    using namespace asio::experimental::awaitable_operators;
    std::string codex(provider_name(InstalledProvider::codex));
    std::string gemini(provider_name(InstalledProvider::gemini));
    std::string claude(provider_name(InstalledProvider::claude));
    // The && operator runs the probes concurrently, resumes when all three have finished and
    // yields a tuple in the order written here.
    auto probes = co_await (probe_installed_assistant(std::move(codex)) &&
                            probe_installed_assistant(std::move(gemini)) && probe_installed_assistant(std::move(claude)));
    // This order must match the enum values, because the loop indexes it by provider; a different
    // order would attach one assistant's result to another's name.
    const std::array<AssistantProbe*, 3> found{&std::get<0>(probes), &std::get<1>(probes), &std::get<2>(probes)};
    InstalledStatus status{settings.revision, {}};
    for (auto provider : installed_providers) {
        const auto index = static_cast<std::size_t>(provider);
        auto& probe = *found[index];
        // The entry's revision is the provider's own, or 0 if it has none, while the status
        // carries the revision of the whole file. The probe's strings are moved out, so `probe`
        // must not be read after this.
        status.providers.push_back(InstalledProviderStatus{provider, settings.revision_of(provider),
                                                           settings.approved[index], probe.installed,
                                                           probe.authenticated, std::move(probe.auth_detail),
                                                           std::move(probe.binary_path)});
    }
    co_return status;
}

}  // namespace sorvel::ai

namespace sorvel::model {

using enum Presence;

template <>
struct Record<ai::InstalledProviderStatus> {
    static constexpr std::string_view expecting = "struct InstalledProviderStatus";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"id", &ai::InstalledProviderStatus::id, required},
        Member{"revision", &ai::InstalledProviderStatus::revision, required},
        Member{"approved", &ai::InstalledProviderStatus::approved, required},
        Member{"installed", &ai::InstalledProviderStatus::installed, required},
        Member{"authenticated", &ai::InstalledProviderStatus::authenticated, optional},
        Member{"authDetail", &ai::InstalledProviderStatus::auth_detail, optional},
        Member{"binaryPath", &ai::InstalledProviderStatus::binary_path, optional},
    };
};

template <>
struct Record<ai::InstalledStatus> {
    static constexpr std::string_view expecting = "struct InstalledStatus";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"revision", &ai::InstalledStatus::revision, required},
        Member{"providers", &ai::InstalledStatus::providers, required},
    };
};

// These two definitions answer the extern template declarations in the header. They must follow
// the Record specializations above, which they use.
template struct RecordForm<ai::InstalledProviderStatus>;
template struct RecordForm<ai::InstalledStatus>;

}  // namespace sorvel::model
