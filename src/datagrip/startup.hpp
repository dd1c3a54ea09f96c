#pragma once

#include <expected>
#include <optional>
#include <string>

#include "datagrip/state.hpp"

namespace sorvel::datagrip {

inline constexpr const char* startup_import_unavailable = "The startup import status is unavailable.";

// The start-up hook: runs once on the main thread after the start window
// exists. Fails only when the startup import status was abandoned.
std::expected<void, std::string> run_startup_tasks(StartupImportError& startup_import_error);

// The recorded failure of the start-up import, taken out so that exactly one
// caller reports it.
std::expected<std::optional<std::string>, std::string> take_startup_import_error(StartupImportError& startup_import_error);

}  // namespace sorvel::datagrip
