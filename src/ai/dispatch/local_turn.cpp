#include "ai/dispatch/local_turn.hpp"

namespace sorvel::ai {

// No built-in model can run in this build yet: every model id is unknown.
asio::awaitable<std::expected<std::string, std::string>> run_local_turn(command::Runtime&, LocalTurn) {
    co_return std::unexpected(unsupported_local_model);
}

}  // namespace sorvel::ai
