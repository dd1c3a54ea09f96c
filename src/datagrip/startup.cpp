#include "datagrip/startup.hpp"

#include <utility>

namespace sorvel::datagrip {

std::expected<void, std::string> run_startup_tasks(StartupImportError& startup_import_error) {
    auto status = startup_import_error.message.lock();
    if (!status) return std::unexpected(std::string(startup_import_unavailable));
    // No pending DataGrip import is applied yet: the status stays empty.
    return {};
}

std::expected<std::optional<std::string>, std::string> take_startup_import_error(StartupImportError& startup_import_error) {
    auto status = startup_import_error.message.lock();
    if (!status) return std::unexpected(std::string(startup_import_unavailable));
    return std::exchange(**status, std::nullopt);
}

}  // namespace sorvel::datagrip
