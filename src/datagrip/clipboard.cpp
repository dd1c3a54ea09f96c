#include "datagrip/clipboard.hpp"

#include "datagrip/xml.hpp"
#include "datagrip/xml_file.hpp"

namespace sorvel::datagrip {
namespace {

// The root put around copied elements; never a DataGrip element name.
constexpr std::string_view clipboard_open = "<sorvel-clipboard>";
constexpr std::string_view clipboard_close = "</sorvel-clipboard>";

std::string_view trim_ascii(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// "#Word#" or "#Word: text", as DataGrip writes its clipboard markers
// (#DataSourceSettings#, #LocalDataSource: Name, #BEGIN#, #END#).
bool is_marker_line(std::string_view line) {
    line = trim_ascii(line);
    if (line.size() < 2 || line.front() != '#') return false;
    std::size_t k = 1;
    while (k < line.size() && ((line[k] >= 'A' && line[k] <= 'Z') || (line[k] >= 'a' && line[k] <= 'z'))) ++k;
    if (k == 1 || k == line.size()) return false;
    return (line[k] == '#' && k + 1 == line.size()) || line[k] == ':';
}

// Marker lines are emptied, not removed, so that a reader's line numbers stay
// those of the pasted text. Only text whose first line is a marker is DataGrip's
// clipboard form; elsewhere a "#" line belongs to the XML.
std::string without_markers(std::string_view pasted) {
    const auto first_content = pasted.find_first_not_of(" \t\r\n");
    if (first_content == std::string_view::npos) return std::string(pasted);
    const auto first_nonblank = pasted.substr(first_content, pasted.find('\n', first_content) - first_content);
    if (!is_marker_line(first_nonblank)) return std::string(pasted);
    std::string out;
    out.reserve(pasted.size());
    for (std::size_t start = 0; start <= pasted.size();) {
        auto end = pasted.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = pasted.size();
        const auto line = pasted.substr(start, end - start);
        if (!is_marker_line(line)) out += line;
        if (!last) out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> datagrip_clipboard_xml(std::string_view pasted) {
    if (pasted.size() > xml_text_limit) return std::unexpected(std::string(xml_too_large));
    auto text = without_markers(pasted);
    // A document type declaration cannot stand inside a root: such text is read
    // as it is, so that it is refused for its declaration.
    const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const auto content = text.find_first_not_of(" \t\r\n", bom);
    if (content == std::string::npos || text[content] != '<' || text.find("<!DOCTYPE") != std::string::npos) return text;
    // The XML declaration, when there is one, must stay first.
    std::size_t body = 0;
    if (text.compare(content, 5, "<?xml") == 0) {
        const auto end = text.find("?>", content);
        if (end == std::string::npos) return text;
        body = end + 2;
    }
    text.insert(body, clipboard_open);
    text += clipboard_close;
    return text;
}

}  // namespace sorvel::datagrip
