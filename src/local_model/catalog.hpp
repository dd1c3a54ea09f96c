#pragma once

// The built-in catalogue of local models: which GGUF files exist, their
// pinned size and SHA-256 digest, and where they are downloaded from.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_form.hpp"

namespace sorvel::local_model {

struct ModelSpec {
    std::string id;
    std::string label;
    std::uint64_t memory_gb = 0;
    std::uint64_t bytes = 0;
    std::string filename;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::string url;

    bool operator==(const ModelSpec&) const = default;
};

using ModelCatalog = std::vector<ModelSpec>;

inline constexpr const char* unsupported_model = "Choose a supported local model.";

// The catalogue linked into the executable, made anew on every call; a
// catalogue that does not parse is a build defect and stops the process.
ModelCatalog model_catalog();

// The entries of a catalogue text (a JSON array of entries), or the reader's message.
std::expected<ModelCatalog, std::string> parse_model_catalog(std::string_view text);

// The first entry whose id equals `id` byte for byte.
std::expected<ModelSpec, std::string> find_model_spec(const ModelCatalog& catalog, std::string_view id);

// The verification record's path for a model file: its extension replaced by "verified".
std::string verification_record_name(const ModelSpec& spec);

}  // namespace sorvel::local_model

namespace sorvel::model {
template <>
struct Form<local_model::ModelSpec> : RecordForm<local_model::ModelSpec> {};
extern template struct RecordForm<local_model::ModelSpec>;
}  // namespace sorvel::model
