#include "updates/install.hpp"

namespace sorvel::updates {

asio::awaitable<std::expected<void, std::string>> install_downloaded_update() {
    co_return std::unexpected(std::string("Installing updates is not available in this build of Sorvel yet."));
}

}  // namespace sorvel::updates
