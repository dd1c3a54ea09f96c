#pragma once

// A record argument whose subsystem has not taken over its reading yet: the
// value is kept whole, and only its JSON kind is checked, with the message
// the record's own reader gives for a kind it cannot take.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "model/json_read.hpp"

namespace sorvel::model {

template <std::size_t N>
struct RecordName {
    constexpr RecordName(const char (&text)[N]) { std::copy_n(text, N, value); }
    constexpr std::string_view view() const { return std::string_view(value, N - 1); }
    char value[N];
};

enum class RecordShape { structure, tagged_union };

template <RecordName Name, RecordShape Shape = RecordShape::structure>
struct OpaqueRecord {
    Json value;

    static ReadResult<OpaqueRecord> from_arg(const Json& v) {
        if (v.is_object() || v.is_array()) return OpaqueRecord{v};
        if constexpr (Shape == RecordShape::structure) {
            return std::unexpected(invalid_type(v, "struct " + std::string(Name.view())));
        } else {
            return std::unexpected(invalid_type(v, "internally tagged enum " + std::string(Name.view())));
        }
    }
};

}  // namespace sorvel::model
