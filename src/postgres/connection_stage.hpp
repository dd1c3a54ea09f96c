#pragma once

// The stage a connection failure happened in, added to the failure's detail.

#include <string_view>

#include "common/app_error.hpp"

namespace sorvel::postgres {

// Adds "Connection stage: {operation} / {session}." to the detail.
AppError annotate_connection_stage(AppError error, std::string_view operation, std::string_view session);

// Operation and session names of the connection-stage line.
namespace stage {
inline constexpr std::string_view connect = "Connect";
inline constexpr std::string_view test_connection = "Test Connection";
inline constexpr std::string_view sql_session = "SQL session";
inline constexpr std::string_view control_session = "Control session";
}  // namespace stage

}  // namespace sorvel::postgres
