/*
 * Turns a broker call into request JSON and the reply bytes into a BrokerResult. A reply is judged
 * in two steps: read_response looks at its shape alone, then parse_broker_response weighs status
 * and data against the operation that was asked. The reply does not name its operation, so the
 * caller must pass the one it sent. No state is kept between calls.
 */
#include "secret_sources/broker_wire.hpp"

#include "common/single_json.hpp"

#include <unistd.h>

#include <climits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/code_identity.hpp"

namespace sorvel::secret_sources {
namespace {

using Json = nlohmann::json;

constexpr const char* invalid_response = "The Sorvel credential broker returned an invalid response.";
constexpr const char* no_credential_data = "The Sorvel credential broker returned no credential data.";

// Unlocking cannot help when no keyring program runs at all: the sentence names that cause and the way out.
constexpr const char* no_keyring_service =
    "No system keyring is running (no Secret Service on this session's bus). Start one, such as gnome-keyring, then "
    "retry.";

// Statuses without a sentence of their own differ only in the number, so it stays in the text: 5
// gives "(status 5)".
std::string keyring_failed(std::int32_t status) {
    if (status == broker_keyring_unavailable) return no_keyring_service;
    return "System keyring access failed (status " + std::to_string(status) +
           "). Unlock your login keyring and allow Sorvel Credentials access, then retry.";
}

}  // namespace

std::string parent_refused(const platform::ParentRefusal& cause) {
    switch (cause.kind) {
        case platform::ParentRefusal::Kind::traced:
            return "The keyring broker refused Sorvel because a debugger or tracer is attached to it. Start Sorvel "
                   "without a debugger, then retry.";
        case platform::ParentRefusal::Kind::loader_variable:
            return "The keyring broker refused Sorvel because it was started with " + std::string(cause.variable) +
                   ", which can load other code into it. Start Sorvel without LD_PRELOAD and LD_AUDIT, then retry.";
        case platform::ParentRefusal::Kind::none: break;
    }
    // Reached when this process finds no cause in itself, so the sentence can only speak of the
    // program as a whole.
    return "The keyring broker refused this Sorvel program as its parent. Reinstall Sorvel, then retry.";
}

namespace {

std::optional<std::int32_t> read_status(const Json& value) {
    // The library holds non-negative integers as unsigned, and they match is_number_integer too,
    // so this test comes first. Read as signed, 18446744073709526316 would wrap to -25300 and pass
    // for a missing item. A fraction such as 0.0 matches neither test.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

// [104, 105] gives "hi" and [] gives an empty string, which still counts as data; null, or an
// element such as 256, -1 or 1.5, fails the whole reply.
std::optional<std::string> read_data(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::string bytes;
    bytes.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) return std::nullopt;
        bytes += static_cast<char>(element.get<std::uint64_t>());
    }
    return bytes;
}

struct Response {
    std::int32_t status = 0;
    std::optional<std::string> data;
};

// The object form, or the array form [status] / [status, data].
std::optional<Response> read_response(std::string_view bytes) {
    const auto parsed = parse_without_repeated_members(bytes);
    if (!parsed) return std::nullopt;
    const Json& value = *parsed;
    Response response;
    if (value.is_object()) {
        bool has_status = false;
        for (const auto& [name, member] : value.items()) {
            if (name == "status") {
                auto status = read_status(member);
                if (!status) return std::nullopt;
                response.status = *status;
                has_status = true;
            } else if (name == "data") {
                response.data = read_data(member);
                if (!response.data) return std::nullopt;
            } else {
                return std::nullopt;
            }
        }
        // Without this check {"data":[104]} would keep the default status 0 and read as a success.
        if (!has_status) return std::nullopt;
        return response;
    }
    // Position gives the meaning here: [0, [104, 105]] equals {"status": 0, "data": [104, 105]}.
    // Other lengths are refused below.
    if (value.is_array() && (value.size() == 1 || value.size() == 2)) {
        auto status = read_status(value[0]);
        if (!status) return std::nullopt;
        response.status = *status;
        if (value.size() == 2) {
            response.data = read_data(value[1]);
            if (!response.data) return std::nullopt;
        }
        return response;
    }
    return std::nullopt;
}

}  // namespace

std::string_view operation_name(BrokerOperation operation) {
    switch (operation) {
        case BrokerOperation::read: return "read";
        case BrokerOperation::write: return "write";
        case BrokerOperation::remove: return "delete";
    }
    return "read";
}

std::optional<std::string> encode_broker_request(BrokerOperation operation, std::string_view service,
                                                 std::string_view account, const std::optional<std::string>& data) {
    try {
        // The ordered type keeps the members as inserted; the plain json type would sort them and
        // put account first.
        nlohmann::ordered_json request{{"operation", operation_name(operation)},
                                       {"service", service},
                                       {"account", account}};
        if (data) {
            auto& bytes = request["data"] = nlohmann::ordered_json::array();
            // Bytes travel as numbers, so a value need not be UTF-8; unsigned char keeps 0xC3 at
            // 195 where plain char could give -61. A byte takes at most four characters with its
            // comma, so a value of maximum_envelope needs about 8.4 million, below maximum_wire.
            for (unsigned char byte : *data) bytes.push_back(byte);
        }
        // dump throws on text that is not UTF-8, which the handler turns into nothing.
        return request.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Returning nullopt here is a success without a value, while each failure goes through
// std::unexpected. Both a finished write and a read of a missing item therefore answer nothing.
BrokerResult parse_broker_response(std::string_view bytes, BrokerOperation operation) {
    auto response = read_response(bytes);
    if (!response) return std::unexpected(std::string(invalid_response));
    if (!response->data) {
        // Only a read treats this status as a normal answer; for a write or delete it ends in
        // keyring_failed.
        if (operation == BrokerOperation::read && response->status == broker_item_not_found) return std::nullopt;
        if (response->status == 0) {
            if (operation == BrokerOperation::read) return std::unexpected(std::string(no_credential_data));
            return std::nullopt;
        }
        // The broker never says why; this process can tell what it would refuse in it.
        if (response->status == broker_parent_refused) return std::unexpected(parent_refused(platform::parent_refusal(::getpid())));
        return std::unexpected(keyring_failed(response->status));
    }
    // Data is accepted in one case only: a read with status 0 and at most 2,097,152 bytes. Data
    // beside a failure status, or in reply to a write, makes the reply invalid.
    if (operation == BrokerOperation::read && response->status == 0 && response->data->size() <= maximum_envelope) {
        return std::move(response->data);
    }
    return std::unexpected(std::string(invalid_response));
}

}  // namespace sorvel::secret_sources
