#pragma once

// Writing replies and event payloads as the JSON text the page receives.

#include <string>

#include "command/command.hpp"

namespace sorvel::shell {

// Appends the compact JSON text of a reply or event payload. Invalid UTF-8 is
// replaced, never thrown; plain ASCII strings, the bulk of large results, are
// copied without the general serializer.
void append_reply_json(std::string& out, const command::ReplyJson& value);

}  // namespace sorvel::shell
