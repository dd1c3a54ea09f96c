#pragma once

// A model file made by the test-model service, offered under a catalogue
// entry of its own and placed where the application's local models live.

#include <filesystem>
#include <fstream>
#include <string>

#include "local_model/catalog.hpp"
#include "local_model/storage.hpp"
#include "platform/paths.hpp"
#include "platform/sha256.hpp"

namespace sorvel::testing {

inline std::string file_sha256(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    platform::Sha256 hash;
    std::string buffer(1 << 20, '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    return hash.finish_hex();
}

inline local_model::ModelSpec test_model_spec(const std::filesystem::path& model, std::string id) {
    return {std::move(id),
            "Test",
            1,
            std::filesystem::file_size(model),
            model.filename().string(),
            file_sha256(model),
            "https://127.0.0.1/" + model.filename().string()};
}

// Copies the model into local-models of the application `identifier`; the
// folder or the copy's failure as text.
inline std::string install_test_model(const std::filesystem::path& model, const std::string& identifier) {
    auto folder = local_model::local_models_dir(platform::application_data_directory(identifier));
    if (!folder) return folder.error();
    std::error_code error;
    std::filesystem::copy_file(model, *folder / model.filename(), std::filesystem::copy_options::overwrite_existing,
                               error);
    return error ? error.message() : std::string();
}

}  // namespace sorvel::testing
