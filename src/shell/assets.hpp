#pragma once

// The interface's embedded files as the sorvel:// scheme serves them.

#include <optional>
#include <string>
#include <string_view>

namespace sorvel::shell {

struct ServedFile {
    std::string key;
    std::string body;
    std::string content_type;
    bool is_page = false;  // an ".html" file: sent with the content-security policy
};

// The embedded file for a request path: by exact key ("index.html" and
// "/index.html" are the same), else the path with ".html", else with
// "/index.html", else the page. Nothing only when the table has no page.
std::optional<ServedFile> serve_embedded(std::string_view path);

std::string content_type_for(std::string_view key);

}  // namespace sorvel::shell
