#include "app/entry.hpp"
#include "database/client_environment.hpp"

int main(int argc, char** argv) {
    sorvel::database::isolate_client_environment();
    return sorvel::app::application_main(argc, argv);
}
