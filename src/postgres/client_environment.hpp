#pragma once

// libpq reads PG* variables (PGPASSWORD, PGHOSTADDR, PGOPTIONS, PGSERVICE,
// PGTZ, ...) for every setting it was not given, and some settings cannot be
// given as "none". So at start the process moves them out of its environment
// into a private copy: libpq then sees only what a connection passes, and
// readers that mean the user's environment (the environment credential
// source) still find the values with platform::process_environment_value.

namespace sorvel::postgres {

// Call once at process start, before any thread runs.
void isolate_client_environment();

}  // namespace sorvel::postgres
