/*
 * Describes the JSON form of Provider: each alternative has a Record with its members, and the
 * Union names the tag "kind" that tells them apart. The explicit instantiations at the end match
 * the extern template declarations in the header, so the specialisations must stand before them.
 */
#include "ai/provider.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;

template <>
struct Record<ai::LocalProvider> {
    static constexpr std::string_view expecting = "struct variant Provider::Local";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"modelId", &ai::LocalProvider::model_id, required},
    };
};

template <>
struct Record<ai::CloudProvider> {
    static constexpr std::string_view expecting = "unit variant Provider::Cloud";
    static constexpr bool strict = false;
    // The cloud choice has no data of its own, so its member list is empty.
    static constexpr std::tuple<> members{};
};

template <>
struct Record<ai::InstalledChoice> {
    static constexpr std::string_view expecting = "struct variant Provider::Installed";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"provider", &ai::InstalledChoice::provider, required},
        Member{"revision", &ai::InstalledChoice::revision, required},
    };
};

template <>
struct Union<ai::Provider> {
    using Alternatives = ai::Provider;
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view expecting = "internally tagged enum Provider";
    // The names follow the order of the variant's alternatives: local is index 0, cloud 1 and
    // installed 2. Reordering one requires reordering the other.
    static constexpr std::array<std::string_view, 3> names{"local", "cloud", "installed"};
    static constexpr bool numeric_tag = false;
};

// The header's extern declarations suppress implicit instantiation elsewhere, so code using these
// forms links against the definitions made here.
template struct RecordForm<ai::LocalProvider>;
template struct RecordForm<ai::CloudProvider>;
template struct RecordForm<ai::InstalledChoice>;
template struct UnionForm<ai::Provider>;

}  // namespace sorvel::model
