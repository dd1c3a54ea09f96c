#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

namespace sorvel::updates {

// Installs the downloaded, verified update over the install folder and
// restarts the application; answers only when it could not.
asio::awaitable<std::expected<void, std::string>> install_downloaded_update();

}  // namespace sorvel::updates
