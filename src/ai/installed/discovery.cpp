/*
 * Finds an assistant's program on disk and prepares the path, environment and working folder to
 * run it with. The search walks an ordered list of folders, partly fixed and partly derived from
 * npm's settings and from Node version managers, and the first executable file wins. Environments
 * are made in two ways: assistant_child_environment filters the caller's variables through an
 * allow list, while resolve_assistant_executable starts from nothing and codex_home adds two
 * variables to its result. The functions share no changing state; what they need about the user is
 * passed in.
 */
#include "ai/installed/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "common/text_rules.hpp"
#include "platform/bounded_file.hpp"
#include "common/utf8.hpp"

namespace sorvel::ai {
namespace {

// Both parts surround a version's folder name: below the home folder, ".nvm/versions/node",
// "v20.11.1" and "bin" make one search folder.
struct VersionRoot {
    std::string_view root;
    std::string_view programs;
};

constexpr VersionRoot version_roots[] = {
    {".nvm/versions/node", "bin"},
    {".local/share/fnm/node-versions", "installation/bin"},
    {"Library/Application Support/fnm/node-versions", "installation/bin"},
    {".asdf/installs/nodejs", "bin"},
    {".local/share/mise/installs/node", "bin"},
};

// Names in this list and the next are compared whole and with case, which is why the proxy
// variables appear in both spellings.
constexpr std::array<std::string_view, 12> allowed_names{
    "TMP", "TEMP", "TMPDIR", "HOME", "USER", "LOGNAME", "SHELL", "PATH", "LANG", "APPDATA", "LOCALAPPDATA",
    "USERPROFILE"};
constexpr std::array<std::string_view, 20> allowed_names_more{
    "SystemRoot", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
    "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS", "NODE_USE_SYSTEM_CA",
    "REQUESTS_CA_BUNDLE", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
    "CLAUDE_CONFIG_DIR", "CLAUDE_CODE_OAUTH_TOKEN"};
// Compared with the start of a name: "AWS_REGION" passes through "AWS_", while plain "AWS" does
// not.
constexpr std::array<std::string_view, 11> allowed_prefixes{
    "LC_", "ANTHROPIC_", "CLAUDE_CODE_USE_", "CLAUDE_CODE_CLIENT_", "AWS_", "GOOGLE_", "GCLOUD_", "CLOUDSDK_",
    "VERTEX_", "AZURE_", "FOUNDRY_"};
// Put at the end of the PATH built for a child, so the usual system commands are found even when
// the caller's PATH is empty.
constexpr std::array<std::string_view, 4> fallback_path{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};

// The order is the order of preference within one folder. An unknown provider gets no names, which
// makes locate_assistant_binary find nothing.
std::vector<std::string_view> program_names(std::string_view provider) {
    if (provider == "codex") return {"codex"};
    if (provider == "gemini") return {"agy", "antigravity"};
    if (provider == "claude") return {"claude"};
    return {};
}

using Version = std::array<std::uint32_t, 3>;

// "v20.11.1" and "20.11.1": three decimal parts, each a u32 (a leading "+" allowed).
std::optional<Version> node_version(std::string_view name) {
    while (name.starts_with('v')) name.remove_prefix(1);
    Version version{};
    for (std::size_t part = 0; part < 3; ++part) {
        const auto dot = name.find('.');
        if ((part < 2) != (dot != std::string_view::npos)) return std::nullopt;
        std::string_view digits = name.substr(0, dot);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version[part]);
        // Refuses numbers above 4294967295 and digits with something behind them, so "20.11.1-rc"
        // is no version.
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    return version;
}

// Lists the program folders of the installed Node versions, newest first across all managers, so a
// program installed under several versions is taken from the newest.
std::vector<std::filesystem::path> version_manager_folders(const std::filesystem::path& home) {
    struct Candidate {
        Version version;
        std::filesystem::path folder;
    };
    std::vector<Candidate> candidates;
    for (const auto& [root, programs] : version_roots) {
        std::error_code error;
        std::filesystem::directory_iterator entries(home / root, error);
        // A manager that is not installed has no such folder, which is no failure; the next root
        // is tried.
        if (error) continue;
        std::size_t seen = 0;
        // The limit counts entries looked at, including those that are no version, so a huge
        // folder cannot hold up the search.
        for (auto it = entries; it != std::filesystem::directory_iterator() && seen < max_version_entries;
             it.increment(error), ++seen) {
            if (error) break;
            const std::string name = it->path().filename().string();
            if (!text::is_utf8(name)) continue;
            if (auto version = node_version(name)) candidates.push_back({*version, home / root / name / programs});
        }
    }
    // Versions compare as numbers, part by part: 20.11.1 comes before 20.9.0, which sorting by
    // text would reverse. The stable sort keeps equal versions in the order of version_roots.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.version > b.version; });
    std::vector<std::filesystem::path> folders;
    for (auto& candidate : candidates) folders.push_back(std::move(candidate.folder));
    return folders;
}

// stat follows symbolic links, so a link to a program counts and a dangling one does not. Folders
// also carry execute bits, hence the test for a regular file.
bool executable_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

// Decides by name alone whether a variable is handed on to the child; the value is not looked at.
bool allowed(std::string_view name) {
    if (!text::is_utf8(name)) return false;
    auto equal = [&](std::string_view allowed_name) { return name == allowed_name; };
    if (std::any_of(allowed_names.begin(), allowed_names.end(), equal)) return true;
    if (std::any_of(allowed_names_more.begin(), allowed_names_more.end(), equal)) return true;
    return std::any_of(allowed_prefixes.begin(), allowed_prefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ':';
        text += part;
    }
    return text;
}

// Replaces NAME's entry or adds one.
void set_variable(std::vector<std::string>& environment, std::string_view name, const std::string& value) {
    // The "=" is part of the comparison, so replacing PATH leaves an entry such as PATHEXT alone.
    // All entries of that name go, which leaves exactly one.
    const std::string prefix = std::string(name) + "=";
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
    environment.push_back(prefix + value);
}

}  // namespace

// The first setting found decides: if the environment variable is present but unusable, the result
// is empty and .npmrc is not read.
std::optional<std::filesystem::path> npm_global_prefix(const std::optional<std::string>& home,
                                                       const std::vector<std::string>& environment) {
    auto usable = [&](std::string value) -> std::optional<std::filesystem::path> {
        value = std::string(text::trim(value));
        // Strips one matching pair of quotes. The size test keeps a lone quote character from
        // being taken for both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // Expands a leading home reference: with home "/home/u", "~/npm" becomes "/home/u/npm".
        // Other variables stay as written, and the value then fails the test for an absolute path.
        for (std::string_view own : {"~/", "${HOME}/", "$HOME/"}) {
            if (home && value.starts_with(own)) value = *home + "/" + value.substr(own.size());
        }
        if (value.empty() || value.front() != '/') return std::nullopt;
        return std::filesystem::path(value);
    };
    // npm reads its settings from npm_config_* variables in any letter case first.
    for (const auto& entry : environment) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        std::string name = entry.substr(0, equals);
        // Lowers ASCII letters only, so the result does not depend on the locale:
        // NPM_CONFIG_PREFIX matches too.
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name == "npm_config_prefix") return usable(entry.substr(equals + 1));
    }
    if (!home) return std::nullopt;
    const auto npmrc = platform::read_bounded_file(std::filesystem::path(*home) / ".npmrc", {max_npmrc_bytes, true});
    // A file that cannot be read within the limit is treated as having no prefix.
    if (!npmrc) return std::nullopt;
    std::string_view rest = *npmrc;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = text::trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto equals = line.find('=');
        // The key must be exactly "prefix", so a commented line such as ";prefix=/x" is passed
        // over.
        if (equals == std::string_view::npos || text::trim(line.substr(0, equals)) != "prefix") continue;
        return usable(std::string(line.substr(equals + 1)));
    }
    return std::nullopt;
}

// Order is priority, as locate_assistant_binary stops at the first hit. A folder may occur twice,
// for instance when npm's prefix is /usr/local; that costs a repeated look but changes no result.
std::vector<std::filesystem::path> assistant_search_folders(std::string_view provider,
                                                            const std::optional<std::string>& home,
                                                            const std::vector<std::string>& environment) {
    std::vector<std::filesystem::path> folders{"/opt/homebrew/bin", "/usr/local/bin"};
    if (home) {
        const std::filesystem::path base(*home);
        for (const char* below : {".local/bin", ".antigravity/antigravity-cli/bin", ".volta/bin", ".npm-global/bin",
                                  ".local/share/pnpm"}) {
            folders.push_back(base / below);
        }
    }
    // Where `npm install --global` puts programs.
    if (auto prefix = npm_global_prefix(home, environment)) folders.push_back(*prefix / "bin");
    if (home) {
        auto managed = version_manager_folders(std::filesystem::path(*home));
        folders.insert(folders.end(), managed.begin(), managed.end());
    }
    // The distribution's packages and snaps.
    folders.emplace_back("/usr/bin");
    folders.emplace_back("/snap/bin");
    // Folders inside the desktop apps come last, so a separately installed command is preferred.
    if (provider == "codex") {
        folders.emplace_back("/Applications/Codex.app/Contents/Resources");
        folders.emplace_back("/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS");
    }
    return folders;
}

std::optional<std::filesystem::path> locate_assistant_binary(std::string_view provider,
                                                             const std::optional<std::string>& home,
                                                             const std::vector<std::string>& environment) {
    const auto names = program_names(provider);
    if (names.empty()) return std::nullopt;
    for (const auto& folder : assistant_search_folders(provider, home, environment)) {
        // Names vary inside each folder, so "antigravity" in an earlier folder wins over "agy" in
        // a later one.
        for (const auto name : names) {
            auto candidate = folder / name;
            if (executable_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

// Keeps the caller's allowed variables, then sets PATH, LANG and TMPDIR itself. The given folder
// becomes both the working folder and the place for temporary files.
std::expected<PreparedCommand, std::string> assistant_child_environment(const std::filesystem::path& program,
                                                                        const std::filesystem::path& folder,
                                                                        const std::vector<std::string>& environment) {
    PreparedCommand command{program.string(), {}, folder.string()};
    std::string own_path;
    for (const auto& entry : environment) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view name(entry.data(), equals);
        if (name == "PATH") own_path = entry.substr(equals + 1);
        if (allowed(name)) command.environment.push_back(entry);
    }
    std::vector<std::string> path;
    // The program's own folder goes first, so helpers installed beside it, such as the Node
    // version it belongs to, are found before others.
    if (program.has_parent_path()) path.push_back(program.parent_path().string());
    for (std::size_t start = 0; start <= own_path.size();) {
        const auto end = std::min(own_path.find(':', start), own_path.size());
        const std::string entry = own_path.substr(start, end - start);
        // Empty and relative entries are dropped, because they would be resolved against the
        // child's working folder: "/a::bin:/b" leaves /a and /b.
        if (entry.starts_with('/')) path.push_back(entry);
        start = end + 1;
    }
    path.insert(path.end(), fallback_path.begin(), fallback_path.end());
    // PATH has no way to escape a colon. The caller's entries were split at colons and the
    // fallbacks have none, so only the program's own folder can trip this test.
    if (std::any_of(path.begin(), path.end(), [](const std::string& p) { return p.find(':') != std::string::npos; })) {
        return std::unexpected(claude_path_unprepared);
    }
    // These come after the copy loop because they replace values the allow list let through.
    set_variable(command.environment, "PATH", join(path));
    set_variable(command.environment, "LANG", "en_US.UTF-8");
    set_variable(command.environment, "TMPDIR", command.working_directory);
    return command;
}

// Takes nothing from the caller's environment: the child gets just these three variables unless
// more are added, as codex_home does.
std::expected<PreparedCommand, std::string> resolve_assistant_executable(const std::filesystem::path& program,
                                                                         const std::filesystem::path& folder) {
    // A bare name is refused, as it would leave the choice of program to a PATH search.
    if (!program.has_parent_path()) return std::unexpected(executable_not_located);
    const std::string parent = program.parent_path().string();
    if (parent.find(':') != std::string::npos) return std::unexpected(executable_path_unprepared);
    std::vector<std::string> path{parent};
    path.insert(path.end(), fallback_path.begin(), fallback_path.end());
    return PreparedCommand{program.string(),
                           {"PATH=" + join(path), "LANG=en_US.UTF-8", "TMPDIR=" + folder.string()},
                           folder.string()};
}

std::expected<PreparedCommand, std::string> codex_home(const std::filesystem::path& program,
                                                       const std::filesystem::path& folder,
                                                       const std::optional<std::string>& home,
                                                       const std::optional<std::string>& codex_home_variable) {
    auto command = resolve_assistant_executable(program, folder);
    if (!command) return command;
    if (!home) return std::unexpected(codex_sign_in_not_located);
    // An unset or non-UTF-8 variable falls back to .codex in the home folder. A set but relative
    // value is not replaced; it fails the next test, since the child runs in another folder and
    // would resolve it differently.
    std::string codex_folder = codex_home_variable && text::is_utf8(*codex_home_variable)
                                   ? *codex_home_variable
                                   : (std::filesystem::path(*home) / ".codex").string();
    if (!codex_folder.starts_with('/')) return std::unexpected(codex_home_not_absolute);
    set_variable(command->environment, "HOME", *home);
    set_variable(command->environment, "CODEX_HOME", codex_folder);
    return command;
}

}  // namespace sorvel::ai
