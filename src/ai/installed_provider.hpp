/*
 * Ties each assistant to its text name by position. The enumerators and installed_provider_names
 * must keep the same order, since provider_name and the JSON form both read that one array.
 */
#pragma once

// The installed command-line assistants, in the order every list shows them.

#include <array>
#include <string_view>

#include "model/json_form.hpp"

namespace sorvel::ai {

enum class InstalledProvider { codex, gemini, claude };

inline constexpr std::array<InstalledProvider, 3> installed_providers{
    InstalledProvider::codex, InstalledProvider::gemini, InstalledProvider::claude};

inline constexpr std::array<std::string_view, 3> installed_provider_names{"codex", "gemini", "claude"};

// The enumerator's value is the index: claude is 2 and gives the third name. A new enumerator
// therefore needs a name at the same place.
constexpr std::string_view provider_name(InstalledProvider provider) {
    return installed_provider_names[static_cast<std::size_t>(provider)];
}

}  // namespace sorvel::ai

namespace sorvel::model {
template <>
struct EnumNames<ai::InstalledProvider> {
    static constexpr auto& names = ai::installed_provider_names;
};
}  // namespace sorvel::model
