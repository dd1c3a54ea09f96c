/*
 * Turns the bytes of one request into a checked Request, or refuses them with the single status
 * invalid_request. read_request first parses the JSON and checks its member names, then checks
 * member types, decodes data into raw bytes, and compares the service name with the one fixed
 * constant. The account is parsed a second time, because its string is itself JSON. The rule tying
 * data to the write operation comes last, once both are known. No state is kept between calls.
 */
#include "request.hpp"

#include <set>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "status.hpp"

#include "common/single_json.hpp"

namespace sorvel::broker {
namespace {

using Json = nlohmann::json;

constexpr std::string_view allowed_members[] = {"operation", "service", "account", "data"};

bool allowed_member(const std::string& name) {
    for (auto allowed : allowed_members) {
        if (name == allowed) return true;
    }
    return false;
}

// An empty array gives an empty string, not nullopt, so a write of zero bytes is still a write.
// One bad element refuses the whole array: [104, 105] gives "hi", while [104, 256] and [104, 1.5]
// give nullopt.
std::optional<std::string> read_bytes(const Json& array) {
    std::string bytes;
    bytes.reserve(array.size());
    for (const auto& element : array) {
        // This test must come first, since is_number_integer is also true for unsigned numbers.
        if (element.is_number_unsigned()) {
            const auto value = element.get<std::uint64_t>();
            if (value > 255) return std::nullopt;
            bytes += static_cast<char>(value);
        } else if (element.is_number_integer()) {
            return std::nullopt;  // negative
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

// 1 to 512 bytes of UTF-8 with no control (Cc) or format (Cf) character.
bool valid_account_element(const std::string& element) {
    if (element.empty() || element.size() > maximum_account_element) return false;
    // The loop below steps with GLib macros that assume well-formed UTF-8, so validation has to
    // precede it.
    if (!g_utf8_validate(element.data(), static_cast<gssize>(element.size()), nullptr)) return false;
    for (const char* at = element.data(); at < element.data() + element.size(); at = g_utf8_next_char(at)) {
        const auto type = g_unichar_type(g_utf8_get_char(at));
        if (type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT) return false;
    }
    return true;
}

// The account must be JSON text for an array of exactly two strings, such as ["a","b"]; one or
// three elements are refused.
bool valid_account(const std::string& account) {
    const auto parsed = parse_without_repeated_members(account);
    if (!parsed || !parsed->is_array() || parsed->size() != 2) return false;
    for (const auto& element : *parsed) {
        if (!element.is_string() || !valid_account_element(element.get<std::string>())) return false;
    }
    return account.size() <= maximum_account;
}

std::optional<Operation> read_operation(const std::string& name) {
    if (name == "read") return Operation::read;
    if (name == "write") return Operation::write;
    if (name == "delete") return Operation::remove;
    return std::nullopt;
}

}  // namespace

std::expected<Request, std::int32_t> read_request(std::string_view bytes) {
    const auto refused = std::unexpected(status::invalid_request);
    const auto parsed = parse_without_repeated_members(bytes);
    if (!parsed || !parsed->is_object()) return refused;
    for (const auto& [name, value] : parsed->items()) {
        if (!allowed_member(name)) return refused;
    }
    const auto member = [&](const char* name) -> const Json* {
        auto found = parsed->find(name);
        return found == parsed->end() ? nullptr : &*found;
    };
    const Json* operation = member("operation");
    const Json* service_name = member("service");
    const Json* account = member("account");
    const Json* data = member("data");
    if (!operation || !operation->is_string() || !service_name || !service_name->is_string() || !account ||
        !account->is_string()) {
        return refused;
    }
    Request request;
    // A null data member counts as absent, so a read or delete may send it and a write may not.
    if (data && !data->is_null()) {
        if (!data->is_array()) return refused;
        request.data = read_bytes(*data);
        if (!request.data) return refused;
    }
    if (service_name->get<std::string>() != service) return refused;
    request.account = account->get<std::string>();
    if (!valid_account(request.account)) return refused;
    const auto kind = read_operation(operation->get<std::string>());
    if (!kind) return refused;
    request.operation = *kind;
    if (request.data && (request.operation != Operation::write || request.data->size() > maximum_data)) return refused;
    if (request.operation == Operation::write && !request.data) return refused;
    return request;
}

}  // namespace sorvel::broker
