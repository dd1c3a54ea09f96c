/*
 * Splits paths into components as plain text and builds the comparisons, prefix tests and last
 * names on that one split; only real_path asks the file system. The views returned point into the
 * caller's text, which must outlive them. Since ".." is kept, /a/../b and /b count as different.
 */
#include "platform/path_rules.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace sorvel::platform {

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    // The root is an element of its own, which keeps "/a" and "a" apart.
    if (path.starts_with('/')) out.emplace_back("/");
    std::size_t start = 0;
    // In "/a//b" the empty pieces before "a" and between the slashes are skipped, giving "/", "a",
    // "b". A start equal to the size yields an empty piece and ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".") out.push_back(name);
        start = end + 1;
    }
    return out;
}

bool same_path_components(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

std::optional<std::vector<std::string_view>> components_below(std::string_view path, std::string_view prefix) {
    auto whole = path_components(path);
    auto head = path_components(prefix);
    // Keeps whole[i] in range below. Equal paths give an empty list, not nullopt, and /ab is not
    // below /a because whole names are compared.
    if (head.size() > whole.size()) return std::nullopt;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] != whole[i]) return std::nullopt;
    }
    return std::vector<std::string_view>(whole.begin() + static_cast<std::ptrdiff_t>(head.size()), whole.end());
}

bool has_component_prefix(std::string_view path, std::string_view prefix) {
    return components_below(path, prefix).has_value();
}

std::optional<std::string_view> plain_file_name(std::string_view path) {
    auto components = path_components(path);
    if (components.empty() || components.back() == "/" || components.back() == "..") return std::nullopt;
    return components.back();
}

std::string join_components(std::span<const std::string_view> components) {
    std::string text;
    for (auto name : components) {
        // No separator goes in after the root, which already ends in a slash.
        if (!text.empty() && text.back() != '/') text += '/';
        text += name;
    }
    return text;
}

std::optional<std::string_view> file_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // ".sql" has no extension, "a.tar.gz" has "gz", and "a." has an empty one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool has_sql_extension(std::string_view name) {
    auto extension = file_extension(name);
    if (!extension || extension->size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower((*extension)[0]) == 's' && lower((*extension)[1]) == 'q' && lower((*extension)[2]) == 'l';
}

std::expected<std::filesystem::path, int> real_path(const std::filesystem::path& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(errno);
    return std::filesystem::path(resolved.get());
}

}  // namespace sorvel::platform
