/*
 * Splits and compares POSIX paths by component, and turns loose bytes into valid UTF-8.
 * path_components does the splitting for the comparisons and for plain_file_name, so a doubled
 * slash, a "." or a trailing slash makes no difference there. The components are views into the
 * caller's text, which must outlive them. real_path alone asks the file system.
 */
#include "project_sql/path_rules.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace sorvel::platform {

// An absolute path keeps "/" as its first component, so "/a" and "a" differ. "/a//./b/" gives "/",
// "a", "b"; ".." stays in the list, and an empty path gives an empty list.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) out.emplace_back("/");
    std::size_t start = 0;
    // start may equal the size, where substr still gives an empty view; the last round sets it to
    // size + 1, which ends the loop.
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

// Whole components are compared, so "/a/bc" is not below "/a/b". A path equal to the prefix gives
// an empty list, not nullopt, and an empty prefix matches every path.
std::optional<std::vector<std::string_view>> components_below(std::string_view path, std::string_view prefix) {
    auto whole = path_components(path);
    auto head = path_components(prefix);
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
        // The root component already ends in a slash: "/", "a", "b" gives "/a/b", not "//a/b".
        if (!text.empty() && text.back() != '/') text += '/';
        text += name;
    }
    return text;
}

std::optional<std::string_view> file_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // ".sql" is a name without an extension, while "a." has an empty one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool has_sql_extension(std::string_view name) {
    auto extension = file_extension(name);
    if (!extension || extension->size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower((*extension)[0]) == 's' && lower((*extension)[1]) == 'q' && lower((*extension)[2]) == 'l';
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The first byte narrows the range of the second: E0 and F0 exclude overlong forms, ED the
        // surrogates, F4 values above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        // The longest start of a valid sequence is replaced by one U+FFFD.
        std::size_t valid = length == 0 ? 0 : 1;
        while (valid > 0 && valid < length && i + valid < n) {
            unsigned char next = p[i + valid];
            unsigned char lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xBF;
            if (next < lo || next > hi) break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // E2 82 41 stops with valid at 2: one replacement covers E2 82, and the next round
            // reads 41 as "A". A byte that can start no sequence skips by 1, so the loop still
            // advances.
            out += replacement;
            i += valid == 0 ? 1 : valid;
        }
    }
    return out;
}

std::expected<std::filesystem::path, int> real_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result with malloc, so free is the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(errno);
    return std::filesystem::path(resolved.get());
}

}  // namespace sorvel::platform
