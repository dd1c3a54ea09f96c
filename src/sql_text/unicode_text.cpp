/*
 * Sorts code points into the classes that make up SQL words and changes the case of UTF-8 text.
 * The word tests build on is_word_start, which asks ICU for the Alphabetic property and then for a
 * numeric category. The case functions handle pure ASCII byte by byte and send any other text
 * through ICU as a whole.
 */
#include "sql_text/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace sorvel::sql_text::unicode {

bool is_word_start(char32_t c) {
    if (c == U'_') return true;
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    // Numbers are mostly not Alphabetic, so they need this second test: "7" is a decimal digit and
    // "²" an other number, and both count as a word start.
    switch (u_charType(code)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    return c != U'_' && is_word_start(c);
}

bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_word_continuation(char32_t c) { return c == U'$' || is_word_start(c); }

std::string to_upper(std::string_view utf8) {
    bool ascii = true;
    // One byte of 0x80 or more sends the whole string to ICU, since full mappings can change its
    // length.
    for (char ch : utf8) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    std::string out;
    if (ascii) {
        out.reserve(utf8.size());
        for (char ch : utf8) out += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        return out;
    }
    // The root locale keeps the result the same on every machine; under a Turkish locale "i" would
    // become a dotted capital.
    icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string to_lower(std::string_view utf8) {
    std::string out;
    bool ascii = true;
    for (char ch : utf8) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) {
        out.reserve(utf8.size());
        for (char ch : utf8) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        return out;
    }
    // toUTF8String appends, so out must still be empty here.
    icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace sorvel::sql_text::unicode
