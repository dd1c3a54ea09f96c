/*
 * Saves a settings text in a fixed order: make the parent folder, check what the folder and target
 * really are, then hand the text to the atomic writer. The first step to fail ends the save with
 * its own sentence.
 */
#include "ai/settings_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "ai/cloud/cloud_config.hpp"
#include "platform/atomic_file.hpp"

namespace sorvel::ai {
namespace {

constexpr std::string_view temporary_prefix = ".tmp";

constexpr platform::AtomicWriteSentences write_sentences{
    .no_parent = storage_unavailable,
    .create_directory = storage_not_created,
    .create_temporary = settings_not_saved,
    .write = settings_not_saved,
    .sync = settings_not_saved,
    .replace = settings_not_installed,
};

}  // namespace

std::expected<void, std::string> save_settings_file(const std::filesystem::path& path, std::string_view text) {
    const auto parent = path.parent_path();
    if (parent.empty()) return std::unexpected(storage_unavailable);
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(storage_not_created);
    struct stat status {};
    if (::lstat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::unexpected(storage_not_regular);
    // A target that does not exist yet fails lstat and passes, so a first save works. lstat does
    // not follow links, so a link is refused even when it points to a regular file.
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return std::unexpected(storage_not_regular);
    if (auto written = platform::write_file_atomically(path, text, temporary_prefix); !written) {
        return std::unexpected(platform::atomic_write_sentence(written.error(), write_sentences));
    }
    return {};
}

}  // namespace sorvel::ai
