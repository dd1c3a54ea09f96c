/*
 * Strips a leading UTF-8 byte-order mark, through a view or in place, and folds CRLF and lone CR
 * to LF in one pass.
 */
#include "project_sql/sql_file_text.hpp"

namespace sorvel::project_sql {

std::string_view without_byte_order_mark(std::string_view text) {
    if (text.starts_with(utf8_byte_order_mark)) text.remove_prefix(utf8_byte_order_mark.size());
    return text;
}

void strip_byte_order_mark(std::string& text) {
    if (text.starts_with(utf8_byte_order_mark)) text.erase(0, utf8_byte_order_mark.size());
}

std::string fold_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // Skips the LF of a CRLF pair, so "a\r\nb\rc" becomes "a\nb\nc".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace sorvel::project_sql
