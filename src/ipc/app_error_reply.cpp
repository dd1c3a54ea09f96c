/*
 * Turns an error record, or a plain sentence first made into one, into the JSON that a failed
 * command outcome carries.
 */
#include "ipc/app_error_reply.hpp"

namespace sorvel::ipc {


command::ReplyJson app_error_to_invoke_error(AppError error) { return model::write_json_value(error); }

command::CommandOutcome failure(AppError error) { return std::unexpected(app_error_to_invoke_error(std::move(error))); }

command::CommandOutcome failure(std::string sentence) {
    return failure(app_error_from_message(std::move(sentence)));
}

}  // namespace sorvel::ipc
