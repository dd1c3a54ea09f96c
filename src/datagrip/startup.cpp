#include "datagrip/startup.hpp"

namespace sorvel::datagrip {

std::expected<void, std::string> run_startup_tasks(StartupImportError& startup_import_error) {
    auto status = startup_import_error.message.lock();
    if (!status) return std::unexpected(std::string("The startup import status is unavailable."));
    // No pending DataGrip import is applied yet: the status stays empty.
    return {};
}

}  // namespace sorvel::datagrip
