#pragma once

// The URL Standard's basic parser for the one shape DataGrip's JDBC URLs
// take once rewritten: a non-special "postgresql://" URL with an authority.
// Hosts are opaque (kept as written, percent-encoded) or bracketed IPv6.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvel::datagrip {

struct ParsedUrl {
    std::string username;
    std::string password;
    std::string host;  // serialized: an IPv6 address keeps its brackets
    std::optional<std::uint16_t> port;
    std::string pathname;
    std::optional<std::string> query;  // without the "?"
};

// Nothing when the standard's parser fails or the text is not a
// "postgresql://" URL.
std::optional<ParsedUrl> parse_postgresql_url(std::string_view input);

// application/x-www-form-urlencoded parsing: name and value pairs in order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace sorvel::datagrip
