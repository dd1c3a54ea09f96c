#pragma once

// Reading a chat model's free-text answer: its one unambiguous SQL block,
// whether a text reads as SQL at all, and the failed check of a proposal in
// the forms the reply and the repair prompt show.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/app_error_form.hpp"

namespace sorvel::ai {

// The SQL of the answer's single SQL block (an sql fence, or one <sql> tag pair), or nothing.
std::optional<std::string> extract_sql_block(std::string_view answer);

// True when some line starts like SQL or like an SQL block marker.
bool classify_statement(std::string_view text);

// "message (SQLSTATE)", or the message alone.
std::string short_sql_error(const AppError& error);

// The diagnostic lines of a failed check, with the failing line of the SQL when the position names one.
std::string render_sql_diagnostic(std::string_view sql, const AppError& error);

// At most n characters, then "…" when more remained.
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

}  // namespace sorvel::ai
