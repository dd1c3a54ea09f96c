#include "datagrip/startup.hpp"

#include "app/application.hpp"

namespace sorvel::datagrip {

std::expected<void, std::string> run_startup_tasks(app::Application& app) {
    auto status = app.state().startup_import_error.message.lock();
    if (!status) return std::unexpected(std::string("The startup import status is unavailable."));
    // No pending DataGrip import is applied yet: the status stays empty.
    return {};
}

}  // namespace sorvel::datagrip
