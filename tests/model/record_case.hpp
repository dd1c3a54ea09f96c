#pragma once

// A table row: a record read from JSON text or from a JSON value either
// writes back compact as `expected`, or fails with "error: " and the sentence.

#include <string>
#include <string_view>

#include "model/workspace.hpp"

namespace sorvel::model::testing {

template <class T>
std::string text(std::string_view input) {
    auto record = read_json_text<T>(input);
    return record ? write_json(*record, JsonStyle::compact) : "error: " + record.error();
}

template <class T>
std::string value(std::string_view input) {
    auto record = read_json_value<T>(Json::parse(input));
    return record ? write_json(*record, JsonStyle::compact) : "error: " + record.error();
}

struct RecordCase {
    std::string (*read)(std::string_view);
    std::string_view input;
    std::string_view expected;
};

}  // namespace sorvel::model::testing
