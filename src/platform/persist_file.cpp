#include "platform/persist_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sorvel::platform {

std::expected<void, std::string> persist_temporary_file(TemporaryFile& file, const std::filesystem::path& destination) {
    if (::rename(file.path().c_str(), destination.c_str()) == 0) {
        file.release();
        file.remove();
        return {};
    }
    int error = errno;
    file.remove();
    std::string sentence(persist_failed_sentence);
    return std::unexpected(sentence.replace(sentence.find("{}"), 2, std::strerror(error)));
}

}  // namespace sorvel::platform
