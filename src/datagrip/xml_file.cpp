/*
 * Reads one file through the platform's bounded reader and hands back either its text or a fixed
 * sentence, chosen by the kind of failure the reader reports.
 */
#include "datagrip/xml_file.hpp"

#include <variant>

#include "platform/bounded_file.hpp"

namespace sorvel::datagrip {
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
    // Reached only by a value that no case names, which then reads as a plain read failure.
    return xml_file_unreadable;
}

}  // namespace

std::expected<std::string, std::string> read_datagrip_xml_file(const std::filesystem::path& path) {
    auto text = platform::read_bounded_text_file(path, datagrip_xml_limit);
    if (!text) {
        // The error is a variant; whatever is not a FileReadFailure is reported as text that is
        // not UTF-8.
        const auto* failure = std::get_if<platform::FileReadFailure>(&text.error());
        // Built in place: GCC 12 misreads moving the string out of a std::unexpected here as out of bounds.
        return std::expected<std::string, std::string>(std::unexpect, failure ? sentence_for(*failure) : std::string(xml_not_utf8));
    }
    return std::move(*text);
}

}  // namespace sorvel::datagrip
