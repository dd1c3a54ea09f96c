#pragma once

// What DataGrip puts on the clipboard when data sources are copied, turned
// into one XML document: its "#…#" marker lines left out, and the copied
// data-source elements (one or many, with or without a root) put under one
// root.

#include <expected>
#include <string>
#include <string_view>

namespace sorvel::datagrip {

// The pasted text as one XML document for the data-source mapping; fails only
// when the text exceeds the XML size limit.
std::expected<std::string, std::string> datagrip_clipboard_xml(std::string_view pasted);

}  // namespace sorvel::datagrip
