#pragma once

// The environment the process was started with, including the variables it
// set aside from its own environment so that libraries stop reading them.

#include <optional>
#include <string>
#include <string_view>

namespace sorvel::platform {

// Moves every variable whose name starts with `prefix` out of the process
// environment into a private copy. Call once at process start, before any
// thread runs.
void set_aside_environment(std::string_view prefix);

// A variable of the environment the process was started with.
std::optional<std::string> process_environment_value(const std::string& name);

}  // namespace sorvel::platform
