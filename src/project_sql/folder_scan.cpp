/*
 * Walks a project's folders with an explicit stack and gathers SQL texts, warnings and aliases in
 * one ProjectSqlFiles. The recorded folders are first resolved to roots; then Scan pops one
 * directory at a time, checks it, reads its names, adds its files and pushes its subdirectories.
 * The counters and sets belong to the Scan, so the total limits cover all roots together. Reaching
 * a total limit sets finished_, which ends the walk but keeps the files already added. Sorting and
 * alias matching come after the walk, in that order.
 */
#include "project_sql/folder_scan.hpp"

#include <dirent.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "project_sql/folder_settings.hpp"
#include "platform/path_rules.hpp"
#include "common/utf8.hpp"
#include "project_sql/project_files.hpp"

namespace sorvel::project_sql {
namespace {

constexpr std::string_view warnings_omitted = "Additional project SQL folder warnings were omitted.";

// A directory waiting to be visited; level counts the steps down from the root it was reached
// through, which is 0.
struct PendingDirectory {
    std::string path;
    std::size_t level = 0;
};

// The state of one walk.
class Scan {
public:
    Scan(ProjectSqlFiles& listing, std::vector<std::string> roots) : listing_(listing), roots_(std::move(roots)) {}

    void run() {
        // The stack gives back the last item first, so pushing in reverse visits the roots in
        // their recorded order.
        for (auto root = roots_.rbegin(); root != roots_.rend(); ++root) stack_.push_back({*root, 0});
        while (!stack_.empty() && !finished_) {
            PendingDirectory next = std::move(stack_.back());
            stack_.pop_back();
            visit(next);
        }
    }

private:
    void warn(std::string message) { push_scan_warning(listing_, std::move(message)); }
    static std::string text(std::string_view path) { return text::utf8_lossy(path); }

    // Ends the whole walk, unlike the depth and per-folder limits, which set truncated and let
    // other directories continue.
    void stop(std::string message) {
        listing_.truncated = true;
        warn(std::move(message));
        finished_ = true;
    }

    bool inside_roots(std::string_view directory) const {
        return std::any_of(roots_.begin(), roots_.end(),
                           [&](const std::string& root) { return platform::has_component_prefix(directory, root); });
    }

    // The root directory already ends in a slash: "/" and "a" give "/a", not "//a".
    static std::string child(const std::string& directory, std::string_view name) {
        return directory.ends_with('/') ? directory + std::string(name) : directory + "/" + std::string(name);
    }

    void visit(const PendingDirectory& directory) {
        // Level 64 is still read and level 65 is not. The test precedes the taken_ insert, so a
        // directory refused here can still be visited if it is also a root of its own.
        if (directory.level > max_scan_depth) {
            listing_.truncated = true;
            warn(std::string("SQL folder nesting exceeded ") + std::to_string(max_scan_depth) + " levels: " + text(directory.path));
            return;
        }
        // Roots may overlap: with /a and /a/b, the walk of /a already enters /a/b, and the later
        // visit to it as a root ends here.
        if (!taken_.insert(platform::join_components(platform::path_components(directory.path))).second) return;
        // Time passes between pushing and popping, so the directory is resolved again; one that
        // has since become a link or moved is skipped.
        if (!resolve_sql_folder(directory.path) || !inside_roots(directory.path)) {
            warn(std::string("Skipped changed or inaccessible SQL directory: ") + text(directory.path));
            return;
        }
        auto entries = read_entries(directory.path);
        if (!entries || finished_) return;
        // readdir promises no order, so sorting makes the walk, and which files fit under a limit,
        // repeatable.
        std::sort(entries->begin(), entries->end());
        std::vector<std::string> subdirectories;
        for (const auto& name : *entries) {
            handle_entry(child(directory.path, name), subdirectories);
            if (finished_) return;
        }
        // Pushed in reverse so that the first name is popped next and its whole subtree is
        // finished before its sibling starts.
        for (auto sub = subdirectories.rbegin(); sub != subdirectories.rend(); ++sub) {
            stack_.push_back({std::move(*sub), directory.level + 1});
        }
    }

    // The names of the directory's entries, within the entry limits.
    std::optional<std::vector<std::string>> read_entries(const std::string& directory) {
        // O_NOFOLLOW and O_DIRECTORY make the open itself fail if the last component has become a
        // link or something other than a directory.
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;  // owns the descriptor from here
        if (!listing) {
            if (fd >= 0) ::close(fd);
            warn(std::string("SQL folder could not be read: ") + text(directory));
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (;;) {
            // readdir returns null both at the end and on an error; only errno tells them apart,
            // so it must be cleared before each call.
            errno = 0;
            dirent* entry = ::readdir(listing);
            if (!entry) {
                if (errno != 0) {
                    ++entries_;
                    warn(std::string("An entry could not be read in ") + text(directory));
                }
                break;
            }
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Counts entries of every kind over the whole walk, not just SQL files. After this
            // stop, visit drops the names gathered from the current directory.
            if (entries_ >= max_scan_entries) {
                entries_ = max_scan_entries + 1;
                stop(entry_limit_warning());
                break;
            }
            // The first 10,000 names returned by readdir are kept and handled; only the rest of
            // this directory is left out.
            if (names.size() >= max_entries_per_directory) {
                ++entries_;
                listing_.truncated = true;
                warn(entry_limit_warning());
                break;
            }
            ++entries_;
            names.emplace_back(name);
        }
        ::closedir(listing);
        return names;
    }

    static std::string entry_limit_warning() {
        return std::string("Project SQL traversal reached its ") + std::to_string(max_scan_entries) + "-entry or " + std::to_string(max_entries_per_directory) + "-entries-per-folder limit.";
    }

    void handle_entry(const std::string& entry, std::vector<std::string>& subdirectories) {
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0) {
            warn(std::string("SQL entry is missing or inaccessible: ") + text(entry));
            return;
        }
        // Links are neither followed nor read, so they cannot lead the walk in a circle. FIFOs,
        // sockets and devices match no branch and are passed over without a warning.
        if (S_ISDIR(status.st_mode)) {
            if (!is_excluded_sql_dir(entry)) subdirectories.push_back(entry);
        } else if (S_ISLNK(status.st_mode)) {
            warn(std::string("Skipped symbolic link: ") + text(entry));
        } else if (S_ISREG(status.st_mode)) {
            auto name = platform::plain_file_name(entry);
            if (name && platform::has_sql_extension(*name)) add_file(entry);
        }
    }

    void add_file(const std::string& entry) {
        auto record = read_project_sql_text(entry, roots_);
        if (!record) {
            warn(text(entry) + ": " + record.error());
            return;
        }
        // Checked before the limits, so meeting a listed file again neither counts twice nor stops
        // the walk.
        if (listed_.contains(record->path)) return;
        // A file that brings the total to exactly max_scan_text_bytes still fits. The 32 MiB in
        // the message is fixed text and does not follow the constant.
        if (listing_.files.size() >= max_scan_files || text_bytes_ + record->sql.size() > max_scan_text_bytes) {
            stop(std::string("Project SQL search reached its ") + std::to_string(max_scan_files) + "-file or 32 MiB SQL-text limit.");
            return;
        }
        text_bytes_ += record->sql.size();
        listed_.insert(record->path);
        listing_.files.push_back(std::move(*record));
    }

    ProjectSqlFiles& listing_;
    const std::vector<std::string> roots_;
    std::vector<PendingDirectory> stack_;
    std::set<std::string> taken_;
    std::set<std::string> listed_;
    std::size_t entries_ = 0;
    std::size_t text_bytes_ = 0;
    bool finished_ = false;
};

void add_aliases(ProjectSqlFiles& listing, const std::vector<std::string>& open_paths) {
    // The values point into listing.files, so the files must not be sorted, added to or removed
    // while this map is in use.
    std::map<std::string, const std::string*> by_components;
    for (const auto& file : listing.files) {
        by_components.emplace(platform::join_components(platform::path_components(file.path)), &file.path);
    }
    const std::size_t count = std::min(open_paths.size(), max_open_paths);
    for (std::size_t i = 0; i < count; ++i) {
        auto canonical = platform::real_path(open_paths[i]);
        if (!canonical) continue;
        auto found = by_components.find(platform::join_components(platform::path_components(canonical->native())));
        // The key is the open path as the caller spelled it, so the caller can look up its own
        // string and get the listed path.
        if (found != by_components.end()) listing.aliases[open_paths[i]] = *found->second;
    }
}

}  // namespace

// The hundredth warning is kept, the next is replaced by the closing line, and with 101 entries
// neither branch matches any more.
void push_scan_warning(ProjectSqlFiles& listing, std::string message) {
    if (listing.warnings.size() < max_scan_warnings) {
        listing.warnings.push_back(std::move(message));
    } else if (listing.warnings.size() == max_scan_warnings) {
        listing.warnings.emplace_back(warnings_omitted);
    }
}

ProjectSqlFiles scan_project_sql_folders(std::string_view project_id, const std::vector<std::string>& folders,
                                         const std::vector<std::string>& open_paths) {
    ProjectSqlFiles listing{std::string(project_id), folders, {}, {}, {}, false};
    std::vector<std::string> roots;
    for (const auto& folder : folders) {
        auto canonical = resolve_sql_folder(folder);
        // A folder that fails to resolve costs only a warning; the remaining folders are still
        // scanned.
        if (!canonical) {
            push_scan_warning(listing, std::move(canonical.error()));
        } else if (is_excluded_sql_dir(*canonical)) {
            push_scan_warning(listing, std::string("Excluded SQL folder: ") + text::utf8_lossy(*canonical));
        } else {
            roots.push_back(std::move(*canonical));
        }
    }
    Scan(listing, std::move(roots)).run();
    std::sort(listing.files.begin(), listing.files.end(),
              [](const SqlFileContent& a, const SqlFileContent& b) { return a.path < b.path; });
    add_aliases(listing, open_paths);
    return listing;
}

std::expected<ProjectSqlFiles, std::string> check_open_sql_paths(ProjectSqlFolders& folders,
                                                                 std::string_view project_id,
                                                                 const std::filesystem::path& settings,
                                                                 const std::vector<std::string>& open_paths) {
    if (auto valid = validate_project_id(project_id); !valid) return std::unexpected(std::move(valid.error()));
    // Checked before the settings are read or anything is scanned. A path with a NUL is refused
    // because C path calls would see only the part before it.
    bool oversized = open_paths.size() > max_open_paths ||
                     std::any_of(open_paths.begin(), open_paths.end(), [](const std::string& path) {
                         return path.size() > max_open_path_bytes || path.find('\0') != std::string::npos;
                     });
    if (oversized) return std::unexpected(std::string("Too many or oversized open SQL paths were supplied."));
    auto list = project_sql_folder_list(folders, settings, project_id);
    if (!list) return std::unexpected(std::move(list.error()));
    return scan_project_sql_folders(project_id, *list, open_paths);
}

}  // namespace sorvel::project_sql
