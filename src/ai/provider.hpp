#pragma once

// The model that answers an AI request, as the interface names it: a local
// model of the built-in catalogue, the cloud server, or an installed
// assistant approved at a given revision.

#include <cstdint>
#include <string>
#include <variant>

#include "ai/installed_provider.hpp"
#include "model/json_form.hpp"

namespace sorvel::ai {

struct LocalProvider {
    std::string model_id;
    bool operator==(const LocalProvider&) const = default;
};

struct CloudProvider {
    bool operator==(const CloudProvider&) const = default;
};

struct InstalledChoice {
    InstalledProvider provider = InstalledProvider::codex;
    std::uint64_t revision = 0;
    bool operator==(const InstalledChoice&) const = default;
};

using Provider = std::variant<LocalProvider, CloudProvider, InstalledChoice>;

// Cloud and installed assistants get the application's ranked context, not the inspection.
inline bool is_external(const Provider& provider) { return !std::holds_alternative<LocalProvider>(provider); }

}  // namespace sorvel::ai

namespace sorvel::model {
template <>
struct Form<ai::LocalProvider> : RecordForm<ai::LocalProvider> {};
extern template struct RecordForm<ai::LocalProvider>;
template <>
struct Form<ai::CloudProvider> : RecordForm<ai::CloudProvider> {};
extern template struct RecordForm<ai::CloudProvider>;
template <>
struct Form<ai::InstalledChoice> : RecordForm<ai::InstalledChoice> {};
extern template struct RecordForm<ai::InstalledChoice>;
template <>
struct Form<ai::Provider> : UnionForm<ai::Provider> {};
extern template struct UnionForm<ai::Provider>;
}  // namespace sorvel::model
