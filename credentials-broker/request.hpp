#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::broker {

enum class Operation { read, write, remove };

struct Request {
    Operation operation = Operation::read;
    std::string account;
    std::optional<std::string> data;  // only for a write
};

// Decodes and checks one request; every refusal is status::invalid_request.
std::expected<Request, std::int32_t> read_request(std::string_view bytes);

}  // namespace sorvel::broker
