#include "ai/chat/chat_pipeline.hpp"

namespace sorvel::ai {

asio::awaitable<std::expected<ChatResponse, postgres::AppError>> run_chat_pipeline(ChatRun) {
    co_return std::unexpected(postgres::app_error_from_message("This feature is not available in this build of Sorvel yet."));
}

}  // namespace sorvel::ai
