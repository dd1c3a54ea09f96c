#include "ipc/app_error_reply.hpp"

namespace sorvel::ipc {

using postgres::AppError;

command::ReplyJson app_error_to_invoke_error(AppError error) {
    command::ReplyJson out = command::ReplyJson::object();
    out["message"] = std::move(error.message);
    if (error.code) out["code"] = std::move(*error.code);
    if (error.detail) out["detail"] = std::move(*error.detail);
    if (error.hint) out["hint"] = std::move(*error.hint);
    if (error.position) out["position"] = *error.position;
    return out;
}

command::CommandOutcome failure(AppError error) { return std::unexpected(app_error_to_invoke_error(std::move(error))); }

command::CommandOutcome failure(std::string sentence) {
    return failure(postgres::app_error_from_message(std::move(sentence)));
}

}  // namespace sorvel::ipc
