/*
 * Reads the model catalogue from JSON and looks entries up by id. The Record specialization at the
 * end ties each JSON key to a ModelSpec field, and parse_model_catalog relies on it through
 * RecordForm.
 */
#include "local_model/catalog.hpp"

#include <filesystem>

#include "model/record_form.hpp"

namespace sorvel::local_model {

std::expected<ModelCatalog, std::string> parse_model_catalog(std::string_view text) {
    return model::read_json_text<ModelCatalog>(text);
}

std::expected<ModelSpec, std::string> find_model_spec(const ModelCatalog& catalog, std::string_view id) {
    for (const auto& spec : catalog) {
        if (spec.id == id) return spec;
    }
    return std::unexpected(unsupported_model);
}

std::string verification_record_name(const ModelSpec& spec) {
    // Only the last extension changes: "a.q4.gguf" gives "a.q4.verified".
    return std::filesystem::path(spec.filename).replace_extension("verified").string();
}

}  // namespace sorvel::local_model

namespace sorvel::model {

using enum Presence;

template <>
struct Record<local_model::ModelSpec> {
    static constexpr std::string_view expecting = "struct ModelSpec";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"id", &local_model::ModelSpec::id, required},
        Member{"label", &local_model::ModelSpec::label, required},
        Member{"memoryGB", &local_model::ModelSpec::memory_gb, required},
        Member{"bytes", &local_model::ModelSpec::bytes, required},
        Member{"filename", &local_model::ModelSpec::filename, required},
        Member{"sha256", &local_model::ModelSpec::sha256, required},
        Member{"url", &local_model::ModelSpec::url, required},
    };
};

// Matches the extern template declaration in the header, so it has to be instantiated here, after
// the Record it is built from; without it, users of the header would not link.
template struct RecordForm<local_model::ModelSpec>;

}  // namespace sorvel::model
