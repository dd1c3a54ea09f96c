/*
 * Moves a temporary file over its destination through rename_into_place and settles the file
 * object either way: release() then remove() after success, remove() alone after a failure, whose
 * error code becomes the sentence.
 */
#include "platform/persist_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/sentence_with.hpp"
#include "platform/atomic_file.hpp"

namespace sorvel::platform {

std::expected<void, std::string> persist_temporary_file(TemporaryFile& file, const std::filesystem::path& destination) {
    auto renamed = rename_into_place(file.path(), destination);
    if (renamed) {
        file.release();
        file.remove();
        return {};
    }
    const int error = renamed.error();
    file.remove();
    return std::unexpected(text::sentence_with(persist_failed_sentence, std::strerror(error)));
}

}  // namespace sorvel::platform
