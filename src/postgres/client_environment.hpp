#pragma once

// libpq reads PG* variables (PGPASSWORD, PGHOSTADDR, PGOPTIONS, PGSERVICE,
// PGTZ, ...) for every setting it was not given, and some settings cannot be
// given as "none". So at start the process moves them out of its environment
// into a private copy: libpq then sees only what a connection passes, and
// readers that mean the user's environment (the environment credential
// source) still find the values here.

#include <optional>
#include <string>

namespace sorvel::postgres {

// Call once at process start, before any thread runs.
void isolate_client_environment();

// A variable of the environment the process was started with.
std::optional<std::string> process_environment_value(const std::string& name);

}  // namespace sorvel::postgres
