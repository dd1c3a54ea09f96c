#pragma once

// A command body's failure as the interface receives it: the error record's
// members, or a sentence carried in the record.

#include <string>

#include "command/command.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::ipc {

// {"message", then "code", "detail", "hint", "position" when present}.
command::ReplyJson app_error_to_invoke_error(AppError error);

command::CommandOutcome failure(AppError error);
command::CommandOutcome failure(std::string sentence);

}  // namespace sorvel::ipc
