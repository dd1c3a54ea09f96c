/*
 * Looks at the opening bracket or JSON kind, then walks a record's table: a key or an element
 * position becomes a run-time index, and a fold over the tuple turns that index back into a typed
 * member whose codec reads straight into the field. Unions first settle the variant from the tag,
 * build that alternative in place and run the same member readers on it. Failure travels up as
 * false and the callers stop at once. Absent members are left untouched, so a record should be
 * handed in freshly constructed.
 */
#pragma once

// The declarative side of the JSON forms. A record lists its members once, in
// declaration order (`Record<R>`: name, kind, writing rule); a tagged union
// lists its tag and variant strings (`Union<U>`). Both readers and both
// writers below work from those tables. Include this header only in the .cpp
// that defines a table, and instantiate `RecordForm<R>` / `UnionForm<U>` there.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "model/json_form.hpp"

namespace sorvel::model {

// How a member behaves when absent (and in the array form).
enum class Presence {
    required,   // absent: "missing field"; the array element must be present
    optional,   // absent: none; the array element must be present (null for none)
    defaulted,  // absent: the struct's default; may be left off the end of the array
};

// When a member is written.
enum class Written { always, omit_when_none, omit_when_empty, only_when_true };

template <class R, class T, class Codec = Form<T>>
struct Member {
    std::string_view name;
    T R::*field;
    Presence presence;
    Written written = Written::always;
    using codec = Codec;
};

// A braced table entry names no codec, so both guides settle on the default, `Form<T>`; an entry
// that needs another goes through `member_as`.
template <class R, class T>
Member(std::string_view, T R::*, Presence, Written) -> Member<R, T>;
template <class R, class T>
Member(std::string_view, T R::*, Presence) -> Member<R, T>;

// A member read and written by a codec of its own.
template <class Codec, class R, class T>
constexpr Member<R, T, Codec> member_as(std::string_view name, T R::*field, Presence presence,
                                        Written written = Written::always) {
    return {name, field, presence, written};
}

// Specialised per record: `expecting` ("struct SshConfig"), `strict`, `members`.
template <class R>
struct Record;

// Specialised per union: `tag`, `expecting`, `names`, `numeric_tag`, and
// `Alternatives`, the std::variant whose alternatives follow `names`.
template <class U>
struct Union;

namespace detail {

template <class R>
constexpr std::size_t member_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::members)>>;

// The tuple's entries differ in type and cannot be indexed at run time. Copying the names into an
// array allows that, and position i here is position i in the tuple.
template <class R>
constexpr auto member_names = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(Record<R>::members).name...};
}(std::make_index_sequence<member_count<R>>{});

// Calls `f` with the member at a run-time index. The fold stops at the match because the comma
// expression yields true there whatever `f` returned; the real result travels in `ok`. An index
// past the end calls nothing and gives false, with no message set.
template <class R, class F>
bool with_member(std::size_t index, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool ok = false;
        (void)((index == I ? (ok = f(std::get<I>(Record<R>::members)), true) : false) || ...);
        return ok;
    }(std::make_index_sequence<member_count<R>>{});
}

// An unknown name gives the member count, one past the last valid index, and callers must test for
// it before using the result.
template <class R>
std::size_t member_index(std::string_view name) {
    const auto& names = member_names<R>;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return names.size();
}

template <class R>
constexpr Presence presence_of(std::size_t index) {
    Presence presence = Presence::required;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((index == I ? (presence = std::get<I>(Record<R>::members).presence, true) : false) || ...);
    }(std::make_index_sequence<member_count<R>>{});
    return presence;
}

// The tag member of the union a variant's members are read from.
inline bool is_tag(std::string_view key, std::string_view tag) { return !tag.empty() && key == tag; }

std::string with_elements(std::string_view expecting, std::size_t count);
std::string elements_in_sequence(std::size_t count);

// The array form stops at `length`: the first member that may not be left off fails.
template <class R>
std::optional<std::string> short_array(std::size_t length) {
    // The length reported is the index of the member that could not be left off, not the number of
    // elements present. With members required, defaulted, required and one element given, index 1
    // passes and the failure says length 2.
    for (std::size_t i = length; i < member_count<R>; ++i) {
        if (presence_of<R>(i) != Presence::defaulted) {
            return invalid_length(i, with_elements(Record<R>::expecting, member_count<R>));
        }
    }
    return std::nullopt;
}

// Object form from text, at '{' (already entered). `skip` is a union's tag.
template <class R>
bool read_object(TextReader& in, R& out, std::string_view skip) {
    in.eat();
    // One flag per table entry serves two checks: a repeated known name while reading, and a
    // missing required one afterwards.
    std::array<bool, member_count<R>> met{};
    bool first = true;
    for (;;) {
        const int step = in.next_member(first);
        if (step < 0) return false;
        if (step == 0) break;
        std::string_view key;
        if (!in.read_key(key)) return false;
        const std::size_t index = member_index<R>(key);
        if (index == member_count<R>) {
            // On a union's second pass the tag turns up again among the members, so a strict
            // record has to let it through to be skipped. A plain record passes an empty tag,
            // which `is_tag` matches to no key, not even an empty one.
            if (Record<R>::strict && !is_tag(key, skip)) return in.fail_last(unknown_field(key, member_names<R>));
            if (!in.colon() || !in.skip_value()) return false;
            continue;
        }
        if (met[index]) return in.fail_last(duplicate_field(member_names<R>[index]));
        met[index] = true;
        if (!in.colon()) return false;
        const bool ok = with_member<R>(index, [&](const auto& member) {
            return std::remove_cvref_t<decltype(member)>::codec::read(in, out.*(member.field));
        });
        if (!ok) return false;
    }
    if (!in.end_object()) return false;
    // Checked in table order once the object has ended, so the first required member of the table
    // is the one named. Optional and defaulted members that were not met keep what `out` already
    // held.
    for (std::size_t i = 0; i < member_count<R>; ++i) {
        if (!met[i] && presence_of<R>(i) == Presence::required) return in.fail_last(missing_field(member_names<R>[i]));
    }
    return true;
}

// Array form from text: the members from the next element of an open array, then its end.
template <class R>
bool read_elements(TextReader& in, R& out, bool& first) {
    std::size_t taken = 0;
    for (; taken < member_count<R>; ++taken) {
        const int step = in.next_element(first);
        if (step < 0) return false;
        if (step == 0) break;
        const bool ok = with_member<R>(taken, [&](const auto& member) {
            return std::remove_cvref_t<decltype(member)>::codec::read(in, out.*(member.field));
        });
        if (!ok) return false;
    }
    // The closing bracket is consumed before the missing elements are judged, so a syntax error
    // there is reported ahead of the length.
    if (taken < member_count<R>) {
        if (!in.end_array()) return false;
        if (auto failure = short_array<R>(taken)) return in.fail_last(*failure);
        return true;
    }
    // Inside a union, nested records included, surplus elements are skipped and counted so that
    // the message can give the full length. Two members and five elements give `taken` 2 and
    // `extra` 3: length 5, "2 elements in sequence". Elsewhere a surplus is left to `end_array`.
    if (in.content_depth > 0 && in.peek() == ',') {
        std::size_t extra = 0;
        int step = 0;
        while ((step = in.next_element(first)) > 0) {
            if (!in.skip_value()) return false;
            ++extra;
        }
        if (step < 0 || !in.end_array()) return false;
        return in.fail_last(invalid_length(taken + extra, elements_in_sequence(taken)));
    }
    return in.end_array();
}

// Object form from a value: members in name order.
template <class R>
bool read_object(ValueReader& in, const Json& value, R& out, std::string_view skip) {
    std::array<bool, member_count<R>> met{};
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const std::size_t index = member_index<R>(key);
        if (index == member_count<R>) {
            if (Record<R>::strict && !is_tag(key, skip)) return in.fail(unknown_field(key, member_names<R>));
            continue;
        }
        // No check for duplicates as in the text reader: a parsed object holds each key once.
        met[index] = true;
        const bool ok = with_member<R>(index, [&](const auto& member) {
            return std::remove_cvref_t<decltype(member)>::codec::read(in, it.value(), out.*(member.field));
        });
        if (!ok) return false;
    }
    for (std::size_t i = 0; i < member_count<R>; ++i) {
        if (!met[i] && presence_of<R>(i) == Presence::required) return in.fail(missing_field(member_names<R>[i]));
    }
    return true;
}

// Array form from a value, from element `offset` on (1 behind a union's tag).
template <class R>
bool read_elements(ValueReader& in, const Json& array, std::size_t offset, R& out) {
    // `offset` must not exceed the array's size, or the unsigned subtraction wraps; the union
    // reader rejects an empty array before passing 1. For a tag and two members the size is 3,
    // `length` is 2 and member i sits at element 1 + i.
    const std::size_t length = array.size() - offset;
    for (std::size_t i = 0; i < length && i < member_count<R>; ++i) {
        const bool ok = with_member<R>(i, [&](const auto& member) {
            return std::remove_cvref_t<decltype(member)>::codec::read(in, array[offset + i], out.*(member.field));
        });
        if (!ok) return false;
    }
    if (length < member_count<R>) {
        if (auto failure = short_array<R>(length)) return in.fail(std::move(*failure));
        return true;
    }
    // Reached only after the members themselves were read, so a bad element is reported before a
    // surplus one. Within a union the length leaves out the tag.
    if (length > member_count<R>) {
        if (in.content) return in.fail(invalid_length(length, elements_in_sequence(member_count<R>)));
        return in.fail(invalid_length(array.size(), "fewer elements in array"));
    }
    return true;
}

// A rule that does not suit the field's type omits nothing; the `requires` tests let the same
// switch compile for every type. Give an omissible member a presence other than `required`, or the
// reader will refuse what the writer left out.
template <class M, class T>
bool omitted(const M& member, const T& value) {
    switch (member.written) {
        case Written::always: return false;
        case Written::omit_when_none:
            if constexpr (requires { value.has_value(); }) return !value.has_value();
            return false;
        case Written::omit_when_empty:
            if constexpr (requires { value.empty(); }) return value.empty();
            return false;
        case Written::only_when_true:
            if constexpr (std::is_same_v<T, bool>) return !value;
            return false;
    }
    return false;
}

// Writes members only, in table order; the caller opens and closes the object, which lets a union
// put its tag in front.
template <class R>
void write_members([[maybe_unused]] JsonWriter& out, [[maybe_unused]] const R& value) {
    std::apply(
        [&](const auto&... member) {
            [[maybe_unused]] auto one = [&](const auto& m) {
                const auto& field = value.*(m.field);
                if (omitted(m, field)) return;
                out.key(m.name);
                std::remove_cvref_t<decltype(m)>::codec::write(out, field);
            };
            (one(member), ...);
        },
        Record<R>::members);
}

// Union tags.
bool read_union_tag(TextReader& in, std::span<const std::string_view> names, bool numeric, std::size_t& variant);
bool read_union_tag(ValueReader& in, const Json& tag, std::span<const std::string_view> names, bool numeric,
                    std::size_t& variant);
// First pass over a union's object (at '{', entered): finds and reads the tag.
bool find_union_tag(TextReader& in, std::string_view tag, std::span<const std::string_view> names, bool numeric,
                    std::size_t& variant);

// Works like `with_member`, but `emplace` first replaces whatever `out` held with a fresh
// alternative. Members absent from the input therefore get that type's defaults, and a read that
// fails midway still leaves `out` changed.
template <class U, class F>
bool with_alternative(U& out, std::size_t index, F&& f) {
    using Alternatives = typename Union<U>::Alternatives;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool ok = false;
        (void)((index == I ? (ok = f(out.template emplace<I>()), true) : false) || ...);
        return ok;
    }(std::make_index_sequence<std::variant_size_v<Alternatives>>{});
}

}  // namespace detail

template <class R>
bool RecordForm<R>::read(TextReader& in, R& out) {
    const int c = in.peek();
    // `enter` comes before the bracket is eaten: `read_object` expects the reader still at '{' and
    // eats it itself.
    if (c == '{') return in.enter() && detail::read_object(in, out, {});
    if (c == '[') {
        if (!in.enter()) return false;
        in.eat();
        bool first = true;
        return detail::read_elements(in, out, first);
    }
    return in.invalid_type(Record<R>::expecting);
}

template <class R>
bool RecordForm<R>::read(ValueReader& in, const Json& value, R& out) {
    if (value.is_object()) return detail::read_object(in, value, out, {});
    if (value.is_array()) return detail::read_elements(in, value, 0, out);
    return in.fail(invalid_type(value, Record<R>::expecting));
}

// Writing uses the object form only; the array form is accepted on reading but not produced.
template <class R>
void RecordForm<R>::write(JsonWriter& out, const R& value) {
    out.begin_object();
    detail::write_members(out, value);
    out.end_object();
}

template <class U>
bool UnionForm<U>::read(TextReader& in, U& out) {
    using Spec = Union<U>;
    const int c = in.peek();
    std::size_t variant = 0;
    if (c == '{') {
        if (!in.enter()) return false;
        // The tag may stand anywhere, as in {"a":1,"kind":"x"}, and the members cannot be read
        // before the variant is known. So one pass finds the tag, and a second starts again from
        // this position at the brace.
        const std::size_t start = in.index();
        if (!detail::find_union_tag(in, Spec::tag, Spec::names, Spec::numeric_tag, variant)) return false;
        in.rewind(start);
        in.enter();
        // A counter rather than a flag, since unions can nest: leaving an inner one must not end
        // the outer one's effect on how surplus array elements are reported.
        ++in.content_depth;
        const bool ok = detail::with_alternative(out, variant, [&](auto& alternative) {
            return detail::read_object(in, alternative, Spec::tag);
        });
        --in.content_depth;
        return ok;
    }
    if (c == '[') {
        if (!in.enter()) return false;
        in.eat();
        bool first = true;
        const int step = in.next_element(first);
        if (step < 0) return false;
        if (step == 0) return in.end_array() && in.fail_last(missing_field(Spec::tag));
        // In the array form the tag has to be the first element, so one pass is enough. `first` is
        // handed on to `read_elements`, which continues the same array behind the tag.
        if (!detail::read_union_tag(in, Spec::names, Spec::numeric_tag, variant)) return false;
        ++in.content_depth;
        const bool ok = detail::with_alternative(out, variant, [&](auto& alternative) {
            return detail::read_elements(in, alternative, first);
        });
        --in.content_depth;
        return ok;
    }
    return in.invalid_type(Spec::expecting);
}

template <class U>
bool UnionForm<U>::read(ValueReader& in, const Json& value, U& out) {
    using Spec = Union<U>;
    std::size_t variant = 0;
    const bool content = in.content;
    in.content = true;
    bool ok = false;
    if (value.is_object()) {
        const auto tag = value.find(Spec::tag);
        if (tag == value.end()) return in.fail(missing_field(Spec::tag));
        // A parsed value can be searched directly, so no second pass is needed. The && keeps `out`
        // untouched when the tag is bad.
        ok = detail::read_union_tag(in, *tag, Spec::names, Spec::numeric_tag, variant) &&
             detail::with_alternative(out, variant, [&](auto& alternative) {
                 return detail::read_object(in, value, alternative, Spec::tag);
             });
    } else if (value.is_array()) {
        if (value.empty()) return in.fail(missing_field(Spec::tag));
        ok = detail::read_union_tag(in, value[0], Spec::names, Spec::numeric_tag, variant) &&
             detail::with_alternative(out, variant, [&](auto& alternative) {
                 return detail::read_elements(in, value, 1, alternative);
             });
    } else {
        return in.fail(invalid_type(value, Spec::expecting));
    }
    in.content = content;
    return ok;
}

template <class U>
void UnionForm<U>::write(JsonWriter& out, const U& value) {
    using Spec = Union<U>;
    using Alternatives = typename Spec::Alternatives;
    // `std::visit` and the index work on the variant itself; the cast also admits a union type
    // derived from it.
    const auto& alternatives = static_cast<const Alternatives&>(value);
    out.begin_object();
    out.key(Spec::tag);
    // The alternative's index picks its string, so reordering `names` without `Alternatives` would
    // write the wrong tag.
    out.string(Spec::names[alternatives.index()]);
    std::visit([&](const auto& alternative) { detail::write_members(out, alternative); }, alternatives);
    out.end_object();
}

}  // namespace sorvel::model
