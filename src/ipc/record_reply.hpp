#pragma once

// A record in its compact form as a command's reply, or the sentence why
// there is none.

#include <expected>
#include <string>

#include "command/command.hpp"
#include "model/json_form.hpp"

namespace sorvel::ipc {

template <class T>
command::CommandOutcome record_reply(const std::expected<T, std::string>& value) {
    if (!value) return command::fail(value.error());
    return model::write_json_value(*value);
}

}  // namespace sorvel::ipc
