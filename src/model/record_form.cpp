/*
 * Holds the parts of the table-driven readers that depend on no record type: the wording of
 * element counts, and the lookup of a union's tag among its variant strings. The tag functions
 * leave a position in `variant`, which the templates use to build the alternative, so `names` and
 * the alternatives must share one order. Text and parsed values have separate overloads that take
 * the same tags: a name, or an unsigned index where the union allows numbers.
 */
#include "model/record_form.hpp"

namespace sorvel::model::detail {
namespace {

std::string variant_index_expected(std::size_t count) {
    return "variant index 0 <= i < " + std::to_string(count);
}

bool lookup_variant(std::string_view name, std::span<const std::string_view> names, std::size_t& variant) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            variant = i;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string with_elements(std::string_view expecting, std::size_t count) {
    return std::string(expecting) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

bool read_union_tag(TextReader& in, std::span<const std::string_view> names, bool numeric, std::size_t& variant) {
    const int c = in.peek();
    if (c == '"') {
        std::string_view name;
        if (!in.read_key(name)) return false;
        if (!lookup_variant(name, names, variant)) return in.fail_last(unknown_variant(name, names));
        return true;
    }
    // A leading minus still counts as a number, so -1 is read whole and fails as a wrong type,
    // while 3 among three names fails as a value, with "variant index 0 <= i < 3".
    if (numeric && (c == '-' || (c >= '0' && c <= '9'))) {
        JsonNumber number;
        if (!in.read_number(number)) return false;
        if (number.kind != JsonNumber::Kind::unsigned_integer) {
            return in.fail_last(invalid_type(number.to_json(), "variant identifier"));
        }
        if (number.unsigned_value >= names.size()) {
            return in.fail_last(invalid_value(number.to_json(), variant_index_expected(names.size())));
        }
        variant = static_cast<std::size_t>(number.unsigned_value);
        return true;
    }
    return in.invalid_type("variant identifier");
}

bool read_union_tag(ValueReader& in, const Json& tag, std::span<const std::string_view> names, bool numeric,
                    std::size_t& variant) {
    if (tag.is_string()) {
        const auto& name = tag.get_ref<const std::string&>();
        if (!lookup_variant(name, names, variant)) return in.fail(unknown_variant(name, names));
        return true;
    }
    // Negative and fractional numbers are not unsigned and fall through to the type error below,
    // as does every number when `numeric` is false.
    if (numeric && tag.is_number_unsigned()) {
        if (tag.get<std::uint64_t>() >= names.size()) return in.fail(invalid_value(tag, variant_index_expected(names.size())));
        variant = static_cast<std::size_t>(tag.get<std::uint64_t>());
        return true;
    }
    return in.fail(invalid_type(tag, "variant identifier"));
}

bool find_union_tag(TextReader& in, std::string_view tag, std::span<const std::string_view> names, bool numeric,
                    std::size_t& variant) {
    in.eat();
    bool first = true;
    bool found = false;
    for (;;) {
        const int step = in.next_member(first);
        if (step < 0) return false;
        if (step == 0) break;
        std::string_view key;
        if (!in.read_key(key)) return false;
        // The scan runs on past the tag to the closing brace. That is how a second tag is noticed,
        // and it leaves the reader behind the object, so the caller must rewind before reading
        // members.
        if (key == tag) {
            if (found) return in.fail_last(duplicate_field(tag));
            found = true;
            if (!in.colon() || !read_union_tag(in, names, numeric, variant)) return false;
        } else if (!in.colon() || !in.skip_value()) {
            return false;
        }
    }
    if (!in.end_object()) return false;
    if (!found) return in.fail_last(missing_field(tag));
    return true;
}

}  // namespace sorvel::model::detail
