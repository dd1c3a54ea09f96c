/*
 * Chooses the PostgreSQL client program file to run and checks paths the user typed.
 * find_tool_program takes a named path first and otherwise goes through the known places in a
 * fixed order, returning the first executable file. check_tool_path judges only a named path: it
 * follows Debian's wrapper and links to the real file, then tests its name, its permissions and
 * its folder against trusted_tool_directories. Both share names_program and unwrapped_program, so
 * they agree on which file a path stands for.
 */
#include "pg_tools/tool_programs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/text_rules.hpp"
#include "common/utf8.hpp"

namespace sorvel::pg_tools {
namespace {

namespace fs = std::filesystem;

AppError not_absolute(std::string_view program) {
    return app_error_from_message("Choose the absolute path to a PostgreSQL " + std::string(program) + " executable.");
}

AppError not_trusted(std::string_view program) {
    return app_error_from_message(
        "Choose a PostgreSQL " + std::string(program) + " executable from a trusted installation directory.");
}

// Splits PATH at its colons and keeps empty parts: "/a::/b" gives "/a", "" and "/b". An unset PATH
// gives one empty entry. Callers skip whatever does not start with a slash, so relative entries
// are not searched.
std::vector<std::string> path_entries() {
    std::vector<std::string> entries;
    const char* path = std::getenv("PATH");
    if (!path) return {""};
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        entries.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return entries;
}

bool writable_by_others(const struct stat& status) { return (status.st_mode & S_IWOTH) != 0; }

// Debian's client programs live per version below /usr/lib/postgresql (the
// /usr/bin names are a wrapper script); RPM systems use /usr/pgsql-N.
std::vector<std::string> debian_version_folders() {
    std::vector<std::string> folders;
    // Counts down from the newest version, so the first match in this list is the newest one
    // installed.
    for (int version = newest_searched_version; version >= oldest_searched_version; --version) {
        folders.push_back("/usr/lib/postgresql/" + std::to_string(version) + "/bin");
    }
    return folders;
}

std::vector<std::string> version_folders() {
    std::vector<std::string> folders = debian_version_folders();
    for (int version = newest_searched_version; version >= oldest_searched_version; --version) {
        folders.push_back("/usr/pgsql-" + std::to_string(version) + "/bin");
    }
    return folders;
}

// stat follows links, so a link to a program passes. The regular-file test is needed because
// folders usually carry execute permission too.
bool executable_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Debian's /usr/bin/pg_dump, psql and the others are links to
// postgresql-common's pg_wrapper, a script that runs the program of the newest
// installed version when no cluster is named (the server is always named by
// its address here). A path that leads to it stands for that program, found
// as discovery finds it; nothing when the path is not the wrapper.
std::optional<std::expected<std::string, AppError>> unwrapped_program(const std::string& path, std::string_view program) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    // Three outcomes: no value when the path is not the wrapper or cannot be resolved, a path when
    // a real program was found, and an error when the wrapper has no program to stand for.
    if (error || canonical != fs::path(debian_pg_wrapper)) return std::nullopt;
    for (const auto& folder : debian_version_folders()) {
        const std::string candidate = folder + "/" + std::string(program);
        if (executable_file(candidate)) return candidate;
    }
    const std::string name(program);
    return std::unexpected(app_error_from_message(
        path + " is Debian's pg_wrapper, and no PostgreSQL " + name +
        " is installed below /usr/lib/postgresql. Install postgresql-client, or enter /usr/lib/postgresql/N/bin/" + name +
        ", with N the server's major version."));
}

// A PATH folder is searched only while neither it nor the file in it can be changed by other users.
bool private_path_candidate(const std::string& folder, const std::string& path) {
    struct stat folder_status {};
    struct stat file_status {};
    // A folder or file that cannot be examined counts as not private.
    if (::stat(folder.c_str(), &folder_status) != 0 || ::stat(path.c_str(), &file_status) != 0) return false;
    return !writable_by_others(folder_status) && !writable_by_others(file_status);
}

// Steps 1-3 of a user path: absolute, a regular file, named exactly like the program.
bool names_program(const std::string& path, std::string_view program) {
    if (path.empty() || path.front() != '/') return false;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // This is the name as typed, before links are followed; check_tool_path tests the name of the
    // final file separately.
    const fs::path name = fs::path(path).filename();
    const std::string text = name.string();
    return !text.empty() && text != ".." && text != "." && text::is_utf8(text) && text == program;
}

// Compares whole path parts rather than characters, so /usr/local contains /usr/local/bin/psql but
// not /usr/localx/psql. Both paths should be canonical, since ".." is not resolved here.
bool inside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++f) {
        if (part->empty()) continue;  // a trailing separator
        if (f == file.end() || *f != *part) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> named_tool_path(const std::optional<std::string>& user_path) {
    if (!user_path || text::is_blank(*user_path)) return std::nullopt;
    return user_path;
}

std::expected<std::string, AppError> find_tool_program(std::string_view program, const std::optional<std::string>& user_path) {
    // A named path is final: when it fails, the error is returned and no other place is searched.
    if (auto named = named_tool_path(user_path)) {
        if (!names_program(*named, program)) return std::unexpected(not_absolute(program));
        // The inner result is passed on as it is, so a wrapper without a program ends here with
        // its own message.
        if (auto real = unwrapped_program(*named, program)) return std::move(*real);
        return *named;
    }
    const std::string name(program);
    // The variable counts only when it holds an absolute path, and a folder without the program
    // just lets the search go on.
    if (const char* own = std::getenv("SORVEL_POSTGRES_BIN"); own && *own == '/') {
        const std::string candidate = (fs::path(own) / name).string();
        if (executable_file(candidate)) return candidate;
    }
    // Searched before PATH, so a versioned folder wins over /usr/bin, where Debian keeps its
    // wrapper links.
    for (const auto& folder : version_folders()) {
        const std::string candidate = folder + "/" + name;
        if (executable_file(candidate)) return candidate;
    }
    for (const auto& folder : path_entries()) {
        if (folder.empty() || folder.front() != '/') continue;
        const std::string candidate = (fs::path(folder) / name).string();
        if (executable_file(candidate) && private_path_candidate(folder, candidate)) return candidate;
    }
    // The last resort, for a PATH that is unset or does not list these folders.
    for (const char* folder : {"/usr/local/bin", "/usr/bin"}) {
        const std::string candidate = std::string(folder) + "/" + name;
        if (executable_file(candidate)) return candidate;
    }
    return std::unexpected(app_error_from_message(
        name + " was not found. Install PostgreSQL client tools (for example, sudo apt install postgresql-client), or enter the absolute " +
        name + " path. Use a version compatible with the database server and backup."));
}

std::vector<std::string> trusted_tool_directories() {
    std::vector<std::string> listed = {"/usr/local", "/usr/bin", "/usr/lib/postgresql", "/opt/local"};
    for (int version = newest_searched_version; version >= oldest_searched_version; --version) {
        listed.push_back("/usr/pgsql-" + std::to_string(version));
    }
    if (const char* own = std::getenv("SORVEL_POSTGRES_BIN")) listed.emplace_back(own);
    for (const auto& folder : path_entries()) {
        if (folder.empty() || folder.front() != '/') continue;
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || writable_by_others(status)) continue;
        listed.push_back(folder);
    }
    std::vector<std::string> trusted;
    for (const auto& folder : listed) {
        std::error_code error;
        // Links are resolved here because check_tool_path compares against a canonical file path;
        // a listed folder that does not exist fails to resolve and drops out.
        auto canonical = fs::canonical(folder, error);
        if (!error) trusted.push_back(canonical.string());
    }
    return trusted;
}

std::expected<void, AppError> check_tool_path(std::string_view program, const std::optional<std::string>& user_path) {
    auto named = named_tool_path(user_path);
    // Without a named path there is nothing to judge, and the search in find_tool_program decides.
    if (!named) return {};
    if (!names_program(*named, program)) return std::unexpected(not_absolute(program));
    // The wrapper's own program is what runs, so it is that file which must be trusted.
    if (auto real = unwrapped_program(*named, program)) {
        if (!*real) return std::unexpected(std::move(real->error()));
        named = std::move(**real);
    }
    std::error_code error;
    // From here on the tests apply to the file at the end of all links, not to the link the user
    // typed.
    const fs::path canonical = fs::canonical(*named, error);
    if (error) return std::unexpected(not_absolute(program));
    const std::string final_name = canonical.filename().string();
    struct stat status {};
    if (::stat(canonical.c_str(), &status) != 0) return std::unexpected(not_absolute(program));
    // The name is tested again, so a link called psql that leads to a file with another name is
    // refused.
    if (!S_ISREG(status.st_mode) || !text::is_utf8(final_name) || final_name != program) {
        return std::unexpected(not_trusted(program));
    }
    // Group write permission is refused as well as write permission for others: mode 0755 passes,
    // 0775 does not.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(not_trusted(program));
    for (const auto& folder : trusted_tool_directories()) {
        if (inside(canonical, folder)) return {};
    }
    return std::unexpected(not_trusted(program));
}

}  // namespace sorvel::pg_tools
