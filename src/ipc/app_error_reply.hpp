#pragma once

// A command body's failure as the interface receives it: the error record's
// members, or a sentence carried in the record.

#include <string>

#include "command/command.hpp"
#include "postgres/app_error.hpp"

namespace sorvel::ipc {

// {"message", then "code", "detail", "hint", "position" when present}.
command::ReplyJson app_error_to_invoke_error(postgres::AppError error);

command::CommandOutcome failure(postgres::AppError error);
command::CommandOutcome failure(std::string sentence);

}  // namespace sorvel::ipc
