#pragma once

// Paths as the file commands judge them: compared component by component,
// their last name, their text for the interface, and their canonical form.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::platform {

// The names of a path without empty and "." components; ".." is kept. An
// absolute path starts with "/" as its first element.
std::vector<std::string_view> path_components(std::string_view path);

// /a/b, /a//b, /a/./b and /a/b/ are the same path.
bool same_path_components(std::string_view a, std::string_view b);

// Whether every component of `prefix` starts `path` (the path itself counts).
bool has_component_prefix(std::string_view path, std::string_view prefix);

// The components of `path` below `prefix`, or nothing when it is not below it.
std::optional<std::vector<std::string_view>> components_below(std::string_view path, std::string_view prefix);

// The last component when it is a plain name: not the root or "..", and
// the path not empty.
std::optional<std::string_view> plain_file_name(std::string_view path);

// Components back to one path text: "/a/b" for {"/", "a", "b"}.
std::string join_components(std::span<const std::string_view> components);

// The extension of a file name: the text after its last "."; a name whose
// only "." is its first character has none.
std::optional<std::string_view> file_extension(std::string_view name);

// Whether a name's extension is "sql" in any mix of ASCII letter case.
bool has_sql_extension(std::string_view name);

// The operating system's real path (every link, "." and ".." resolved), or errno.
std::expected<std::filesystem::path, int> real_path(const std::filesystem::path& path);

}  // namespace sorvel::platform
