#pragma once

// The portable project package: one JSON file carrying a single project
// between computers, cleaned of every secret, credential reference, local
// path, history, cached catalog, pinned result and unsent edit. The native
// side checks and cleans it on both ways and never changes an identifier.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "model/json_form.hpp"
#include "model/workspace.hpp"
#include <filesystem>

namespace sorvel::workspace {

inline constexpr std::string_view package_format = "sorvel-project";
inline constexpr std::uint32_t package_version = 1;
inline constexpr std::size_t max_package_bytes = 33'554'432;
inline constexpr std::size_t max_preference_json_bytes = 100;
inline constexpr std::string_view package_temporary_prefix = ".sorvel-project-";

struct PortableProject {
    std::string format;
    std::uint32_t version = 0;
    model::ProjectWorkspace project;
    model::Json preferences;  // only an object counts; anything else is no preferences

    bool operator==(const PortableProject&) const = default;
    static model::ReadResult<PortableProject> from_arg(const model::Json& value);
};

// Checks, cleans and normalises a package as a stored project would be.
std::expected<PortableProject, std::string> validate_portable_project(PortableProject package);

// The file's text: pretty JSON, at most 32 MiB; or a sentence.
std::expected<std::string, std::string> encode_project_package(const PortableProject& package);

// Writes the file text to the destination chosen in the save dialog.
std::expected<void, std::string> export_project_package_task(const std::filesystem::path& destination, std::string_view bytes);

// Reads, checks and cleans the package file chosen in the open dialog.
std::expected<PortableProject, std::string> import_project_package_task(const std::filesystem::path& chosen);

}  // namespace sorvel::workspace

namespace sorvel::model {
template <>
struct Form<workspace::PortableProject> : RecordForm<workspace::PortableProject> {};
extern template struct RecordForm<workspace::PortableProject>;
}  // namespace sorvel::model
