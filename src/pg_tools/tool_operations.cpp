/*
 * Finds the program registered for a window and raises its cancel signal. A missing entry, a
 * different request id or a signal that nobody holds any more gives false and raises nothing.
 */
#include "pg_tools/tool_operations.hpp"

namespace sorvel::pg_tools {

bool cancel_tool_operation(ToolOperations& operations, const std::string& window_label,
                           std::optional<std::string_view> request_id) {
    auto running = operations.running.lock();
    if (!running) return false;
    const auto found = (*running)->find(window_label);
    if (found == (*running)->end()) return false;
    if (request_id && found->second.request_id != *request_id) return false;
    auto signal = found->second.cancel.lock();
    if (!signal) return false;
    signal->raise();
    return true;
}

}  // namespace sorvel::pg_tools
