/*
 * Hashes a whole model file and compares the digest with the pinned one, after type and size
 * checks that refuse a wrong file without reading it. Time limit and cancellation are tested
 * before each read, so either one takes effect after at most one block. Success needs a read to
 * the end of the file and a matching digest.
 */
#include "local_model/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "local_model/storage.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/sha256.hpp"

namespace sorvel::local_model {

std::expected<void, std::string> verify_model_before_use(const std::filesystem::path& path, const ModelSpec& spec,
                                                         const VerifyContext& context) {
    if (!is_regular_file_no_follow(path)) return std::unexpected(verify_first);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(download_first);
    if (static_cast<std::uint64_t>(info.st_size) != spec.bytes) return std::unexpected(verify_first);
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::unexpected(model_unreadable);

    std::vector<char> buffer(verify_block_bytes);
    platform::Sha256 hash;
    for (;;) {
        // Running out of time is the engine's time-out, not a cancellation.
        if (std::chrono::steady_clock::now() - context.preparation_start > preparation_limit) {
            return std::unexpected(generation_too_long);
        }
        // A null epoch pointer switches the epoch test off. With test_cancel false a raised signal
        // is ignored, but a moved epoch still ends the check.
        if ((context.epoch && context.epoch->load() != context.recorded_epoch) ||
            (context.test_cancel && context.cancel && context.cancel->raised())) {
            return std::unexpected(generation_canceled);
        }
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(model_unverifiable);
        if (got == 0) break;
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    const auto digest = hash.finish_hex();
    // Reported apart from a mismatch, so a hash that could not be computed does not tell the user
    // that the file changed.
    if (digest.empty()) return std::unexpected(model_unverifiable);
    if (digest != spec.sha256) return std::unexpected(checksum_changed);
    return {};
}

}  // namespace sorvel::local_model
