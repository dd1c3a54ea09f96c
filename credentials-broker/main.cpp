// sorvel-credentials: reads, writes or deletes one keyring item per run, for
// a parent that is the Sorvel application of its own install prefix.
//
// One JSON request on standard input, one JSON response on standard output,
// exit status 0 (success or item not found) or 1. Nothing is written to
// standard error and nothing is kept between runs.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "keyring.hpp"
#include "platform/code_identity.hpp"
#include "request.hpp"
#include "status.hpp"

namespace sorvel::broker {
namespace {

[[noreturn]] void finish(std::int32_t answer, const std::optional<std::string>& data = std::nullopt) {
    std::string encoded;
    try {
        nlohmann::ordered_json response{{"status", answer}};
        if (data) {
            auto& bytes = response["data"] = nlohmann::ordered_json::array();
            for (unsigned char byte : *data) bytes.push_back(byte);
        }
        encoded = response.dump();
    } catch (...) {
        encoded.clear();  // an answer that cannot be encoded is not sent
    }
    if (encoded.size() <= maximum_wire) {
        std::string_view rest = encoded;
        while (!rest.empty()) {
            const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    std::_Exit(answer == status::success || answer == status::item_not_found ? 0 : 1);
}

// The whole request, refused as soon as it would pass the wire limit.
std::expected<std::string, std::int32_t> read_standard_input() {
    std::string bytes;
    std::array<char, input_chunk> chunk{};
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(status::invalid_request);
        if (count == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(count) > maximum_wire) {
            return std::unexpected(status::invalid_request);
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

[[noreturn]] void run() {
    if (!platform::authenticated_parent()) finish(status::parent_refused);
    const auto bytes = read_standard_input();
    if (!bytes) finish(bytes.error());
    const auto request = read_request(*bytes);
    if (!request) finish(request.error());
    KeyringAnswer answer;
    switch (request->operation) {
        case Operation::read: answer = keyring_read(request->account); break;
        case Operation::write: answer = keyring_write(request->account, *request->data); break;
        case Operation::remove: answer = keyring_delete(request->account); break;
    }
    finish(answer.status, answer.data);
}

}  // namespace
}  // namespace sorvel::broker

int main() {
    // A closed standard output must not end the run by a signal: the exit
    // status still follows the answer.
    ::signal(SIGPIPE, SIG_IGN);
    sorvel::broker::run();
}
