/*
 * Isolates the PostgreSQL client environment, then returns the application's exit code.
 */
#include "app/entry.hpp"
#include "postgres/client_environment.hpp"

int main(int argc, char** argv) {
    sorvel::postgres::isolate_client_environment();
    return sorvel::app::application_main(argc, argv);
}
