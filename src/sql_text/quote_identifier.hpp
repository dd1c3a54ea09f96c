#pragma once

// Quoting SQL identifiers.

#include <string>
#include <string_view>

namespace sorvel::sql_text {

// The one quoting of SQL identifiers: double quotes, inner quotes doubled.
inline std::string quote_identifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char ch : name) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

}  // namespace sorvel::sql_text
