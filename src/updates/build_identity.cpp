/*
 * Reads two small JSON files from the install's resource folder and turns them into typed values.
 * The parsers work on text alone and refuse it whole when a member is missing or of another type.
 * The two cached getters locate their file, read it through one capped reader and keep the first
 * answer for the life of the process, so a file replaced on disk while the program runs is not
 * noticed until it restarts.
 */
#include "updates/build_identity.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/single_json.hpp"
#include "platform/paths.hpp"

namespace sorvel::updates {
namespace {

bool hex_of_length(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// A small file of the install, or nothing when it is missing or too large.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    // One byte more than the limit is asked for, so a file of 4,097 bytes or more can be told from
    // one of exactly 4,096 without reading the rest.
    text.resize(build_identity_limit + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter file ends the read early and sets the stream's fail state; that is expected, and
    // gcount gives what did arrive.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > build_identity_limit) return std::nullopt;
    return text;
}

}  // namespace

std::filesystem::path resource_folder() {
    // An executable directory of /opt/sorvel/bin gives /opt/sorvel/share/sorvel.
    return platform::executable_directory().parent_path() / "share" / "sorvel";
}

const std::string& running_version() {
    static const std::string version = [] {
        const auto text = read_small_file(resource_folder() / build_identity_file);
        const auto identity = text ? read_build_identity(*text) : std::nullopt;
        return identity ? identity->version : std::string(SORVEL_VERSION);
    }();
    return version;
}

std::optional<UpdateServerSettings> read_update_settings(std::string_view text) {
    if (text.size() > build_identity_limit) return std::nullopt;
    const auto value = parse_without_repeated_members(text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto& object = *value;
    if (!object.contains("endpoint") || !object["endpoint"].is_string() || !object.contains("publicKey") ||
        !object["publicKey"].is_string()) {
        return std::nullopt;
    }
    return UpdateServerSettings{object["endpoint"].get<std::string>(), object["publicKey"].get<std::string>()};
}

const UpdateServerSettings& installed_update_settings() {
    static const UpdateServerSettings settings = [] {
        const auto path = resource_folder() / update_settings_file;
        const auto text = read_small_file(path);
        if (!text) return UpdateServerSettings{};
        auto read = read_update_settings(*text);
        // Only a file that was read but not understood is reported; a missing or oversized one has
        // already returned empty settings silently.
        if (!read) std::fprintf(stderr, "Sorvel: %s is not valid; no update server is used\n", std::string(update_settings_file).c_str());
        return read.value_or(UpdateServerSettings{});
    }();
    return settings;
}

std::optional<BuildIdentity> read_build_identity(std::string_view text) {
    if (text.size() > build_identity_limit) return std::nullopt;
    const auto value = parse_without_repeated_members(text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto& object = *value;
    for (const char* name : {"version", "revision", "sourceHash"}) {
        if (!object.contains(name) || !object[name].is_string()) return std::nullopt;
    }
    if (!object.contains("dirty") || !object["dirty"].is_boolean()) return std::nullopt;
    BuildIdentity identity{object["version"].get<std::string>(), object["revision"].get<std::string>(),
                           object["sourceHash"].get<std::string>(), object["dirty"].get<bool>()};
    // Digits of either letter case pass, and the text is kept as written, so compare hashes with
    // that in mind.
    if (!hex_of_length(identity.revision, 40) || !hex_of_length(identity.source_hash, 64)) return std::nullopt;
    return identity;
}

}  // namespace sorvel::updates
