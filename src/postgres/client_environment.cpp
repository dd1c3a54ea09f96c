/*
 * Keeps libpq from reading PG-prefixed variables by setting them aside.
 */
#include "postgres/client_environment.hpp"

#include "platform/process_environment.hpp"

namespace sorvel::postgres {

void isolate_client_environment() { platform::set_aside_environment("PG"); }

}  // namespace sorvel::postgres
