#pragma once

// Replacing a file so that readers in any process see either the old or the
// complete new content: a temporary sibling, written whole and synced, then
// renamed over the target.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sorvel::platform {

enum class AtomicWriteFailure {
    no_parent,          // the target has no parent directory (root, empty path)
    create_directory,   // the directory chain could not be created
    create_temporary,   // no temporary file (65,536 names tried, or another error)
    write,              // writing the temporary file failed
    sync,               // syncing it to stable storage failed
    replace,            // the rename over the target failed
    stopped,            // the content's maker stopped the write (it knows why)
};

// The sentences a file's owner answers for each failure; `sync` may be left
// null, and the `write` sentence then stands for it.
struct AtomicWriteSentences {
    const char* no_parent;
    const char* create_directory;
    const char* create_temporary;
    const char* write;
    const char* sync;
    const char* replace;
};

std::string atomic_write_sentence(AtomicWriteFailure failure, const AtomicWriteSentences& sentences);

// Puts a finished, synced file in place: renames it over `target` (an
// existing file is replaced), then syncs the folder that holds the new name,
// so that after a power loss the target is the new file and not the previous
// one. A failed rename answers errno and changes nothing; a failed folder sync
// is not reported, the new file being in place either way. Every store and
// export renames its files into place through this.
std::expected<void, int> rename_into_place(const std::filesystem::path& from, const std::filesystem::path& target);

// Creates the directory and any missing ancestors, each new one owner-only (0700).
bool create_private_directories(const std::filesystem::path& directory);

// Writes text to target atomically. The temporary sibling is named prefix plus
// six random letters or digits, created exclusively with mode 0600. On every
// failure the target is left as it was and the temporary file is removed.
// Temporary files of the same prefix left by a killed writer are removed first.
std::expected<void, AtomicWriteFailure> write_file_atomically(const std::filesystem::path& target,
                                                              std::string_view text,
                                                              std::string_view temporary_prefix);

// Takes the next piece of a file's content; false when it could not be written.
using ContentSink = std::function<bool(std::string_view piece)>;

// As write_file_atomically, for content made while it is written: `make`
// hands its pieces to the sink and answers whether the content is complete.
// The file's write-back starts with each piece, so the final sync waits only
// for what is left; the whole content is never held in memory. When `make`
// answers false (`stopped`) or a piece cannot be written, the target is left
// as it was and the temporary file removed.
std::expected<void, AtomicWriteFailure> write_file_atomically_from(const std::filesystem::path& target,
                                                                   std::string_view temporary_prefix,
                                                                   const std::function<bool(const ContentSink&)>& make);

}  // namespace sorvel::platform
