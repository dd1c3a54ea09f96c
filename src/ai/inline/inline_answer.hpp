#pragma once

// Turning a model's answer into exactly the text to insert at the cursor:
// fences, repeated prefix and suffix and the word being finished are cut
// away, and anything malformed, repetitive or inventive gives nothing.

#include <optional>
#include <string>
#include <string_view>

namespace sorvel::ai {

// The identifier-like tail of the text (quoted parts included); empty when it reaches back into an open quote.
std::string_view trailing_identifier(std::string_view text);

// The text ends inside a qualified identifier such as an alias, a dot and some letters.
bool in_qualified_identifier(std::string_view text);

// The text begins with the tail: ASCII letters match in any case outside double quotes.
bool starts_with_identifier(std::string_view text, std::string_view tail);

bool is_identifier_text(std::string_view text);

// A word in angle brackets written without spaces, such as <table_name>.
bool has_placeholder(std::string_view text);

// False when the completion ends a statement while more of the SQL follows.
bool check_statement_boundary(std::string_view completion, std::string_view prefix, std::string_view suffix);

std::optional<std::string> parse_inline_completion(std::string_view answer, std::string_view prefix,
                                                   std::string_view suffix);

}  // namespace sorvel::ai
