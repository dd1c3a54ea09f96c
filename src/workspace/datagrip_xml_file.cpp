/*
 * Reads an XML file into a string and turns each failure into a sentence for the user. The path is
 * inspected first, then the file is read within the size limit, and last the bytes are checked to
 * be UTF-8. The XML itself is not parsed here.
 */
#include "workspace/datagrip_xml_file.hpp"

#include <sys/stat.h>

#include "platform/bounded_file.hpp"
#include "platform/utf8.hpp"

namespace sorvel::workspace {
namespace {

std::string sentence_for(platform::FileReadFailure failure) {
    using platform::FileReadFailure;
    switch (failure) {
        case FileReadFailure::not_found:
        case FileReadFailure::open_failed: return xml_file_unopenable;
        case FileReadFailure::inspect_failed: return xml_file_uninspectable;
        case FileReadFailure::not_regular: return xml_file_not_regular;
        case FileReadFailure::too_large: return xml_too_large;
        case FileReadFailure::read_failed: return xml_file_unreadable;
    }
    return xml_file_unreadable;
}

}  // namespace

std::expected<std::string, std::string> read_datagrip_xml_file(const std::filesystem::path& path) {
    // Judged on the path first, so an oversized file or a FIFO is never opened.
    struct stat status {};
    // stat follows symbolic links, in agreement with follow_links below, so a link to a regular
    // file is accepted.
    if (::stat(path.c_str(), &status) != 0) return std::unexpected(std::string(xml_file_unopenable));
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string(xml_file_not_regular));
    if (static_cast<std::size_t>(status.st_size) > datagrip_xml_limit) {
        return std::unexpected(std::string(xml_too_large));
    }
    // The file can grow or be replaced after the stat, so the limit is enforced again during the
    // read. A file of exactly the limit passes the check above.
    auto text = platform::read_bounded_file(path, {.limit = datagrip_xml_limit, .follow_links = true});
    if (!text) return std::unexpected(sentence_for(text.error()));
    if (!platform::is_utf8(*text)) return std::unexpected(std::string(xml_not_utf8));
    return std::move(*text);
}

}  // namespace sorvel::workspace
