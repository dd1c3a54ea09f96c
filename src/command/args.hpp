#pragma once

// Decoding of command arguments: one payload member per argument, found by
// its exact key, in the table's order; the first failure ends the command
// with "invalid args `{key}` for command `{command}`: {reason}".

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "command/command.hpp"
#include "model/json_read.hpp"

namespace sorvel::command::args {

using model::Json;
using model::ReadResult;

// Argument kinds. Each names its value type, whether an absent or null value
// means "no value", and how a present value is read.
struct Text {
    using value_type = std::string;
    static constexpr bool optional = false;
    static ReadResult<value_type> read(const Json& v) { return model::read_string(v); }
};
struct Bool {
    using value_type = bool;
    static constexpr bool optional = false;
    static ReadResult<value_type> read(const Json& v) { return model::read_bool(v); }
};
struct U64 {
    using value_type = std::uint64_t;
    static constexpr bool optional = false;
    static ReadResult<value_type> read(const Json& v) { return model::read_u64(v); }
};
struct U32 {
    using value_type = std::uint32_t;
    static constexpr bool optional = false;
    static ReadResult<value_type> read(const Json& v) { return model::read_u32(v); }
};
struct TextList {
    using value_type = std::vector<std::string>;
    static constexpr bool optional = false;
    static ReadResult<value_type> read(const Json& v) { return model::read_string_list(v); }
};

// A record argument read with the record's own JSON form (`R::from_arg`).
template <class R>
struct Record {
    using value_type = R;
    static constexpr bool optional = false;
    static ReadResult<value_type> read(const Json& v) { return R::from_arg(v); }
};

// A list of records.
template <class R>
struct RecordList {
    using value_type = std::vector<R>;
    static constexpr bool optional = false;
    static ReadResult<value_type> read(const Json& v) {
        if (!v.is_array()) return std::unexpected(model::invalid_type(v, "a sequence"));
        value_type out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto record = R::from_arg(element);
            if (!record) return std::unexpected(record.error());
            out.push_back(std::move(*record));
        }
        return out;
    }
};

// Absent or null gives no value; anything else reads as K.
template <class K>
struct Optional {
    using value_type = std::optional<typename K::value_type>;
    static constexpr bool optional = true;
    static ReadResult<value_type> read(const Json& v) {
        auto value = K::read(v);
        if (!value) return std::unexpected(value.error());
        return value_type(std::move(*value));
    }
};

using OptText = Optional<Text>;
using OptBool = Optional<Bool>;
using OptU64 = Optional<U64>;
using OptTextList = Optional<TextList>;

// Argument failure texts.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);

template <class K>
std::expected<typename K::value_type, std::string> decode_one(const CommandCall& call, std::string_view key) {
    const auto* object = std::get_if<Json>(&call.payload);
    if (!object) return std::unexpected(argument_error(call.name, key, bytes_payload(call.name, key)));
    const Json* member = nullptr;
    if (object->is_object()) {
        if (auto found = object->find(key); found != object->end()) member = &*found;
    }
    if (!member || (K::optional && member->is_null())) {
        if constexpr (K::optional) {
            return typename K::value_type{};
        } else {
            return std::unexpected(argument_error(call.name, key, missing_key(call.name, key)));
        }
    }
    auto value = K::read(*member);
    if (!value) return std::unexpected(argument_error(call.name, key, value.error()));
    return std::move(*value);
}

// Decodes every argument in order, stopping at the first failure.
template <class... Kinds>
std::expected<std::tuple<typename Kinds::value_type...>, std::string> decode(
    const CommandCall& call, const std::array<std::string_view, sizeof...(Kinds)>& keys) {
    std::tuple<std::optional<typename Kinds::value_type>...> slots;
    std::string failure;
    auto step = [&]<std::size_t I, class K>() {
        if (!failure.empty()) return;
        auto value = decode_one<K>(call, keys[I]);
        if (value) std::get<I>(slots).emplace(std::move(*value));
        else failure = std::move(value.error());
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (step.template operator()<I, Kinds>(), ...);
    }(std::index_sequence_for<Kinds...>{});
    if (!failure.empty()) return std::unexpected(std::move(failure));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple<typename Kinds::value_type...>(std::move(*std::get<I>(slots))...);
    }(std::index_sequence_for<Kinds...>{});
}

}  // namespace sorvel::command::args
