/*
 * Names the operation and session of a connection failure on a line of its own in the error's
 * detail, below any text already there.
 */
#include "postgres/connection_stage.hpp"

#include <string>

namespace sorvel::postgres {

AppError annotate_connection_stage(AppError error, std::string_view operation, std::string_view session) {
    std::string line = "Connection stage: ";
    line.append(operation).append(" / ").append(session).append(".");
    if (!error.detail || error.detail->empty()) {
        error.detail = std::move(line);
    } else {
        error.detail->append("\n").append(line);
    }
    return error;
}

}  // namespace sorvel::postgres
