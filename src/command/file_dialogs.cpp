/*
 * Bridges the presenter's callback to a coroutine through a promise, waiting on the blocking pool
 * so that no worker thread stalls.
 */
#include "command/file_dialogs.hpp"

#include <future>
#include <memory>

namespace sorvel::command {

asio::awaitable<FileDialogAnswer> FileDialogs::show(Runtime& runtime, FileDialogRequest request) const {
    if (!presenter_) co_return FileDialogAnswer{};
    // Shared because std::function needs a copyable callback, and a promise can only be moved.
    auto promise = std::make_shared<std::promise<FileDialogAnswer>>();
    auto answer = promise->get_future();
    presenter_(std::move(request), [promise](FileDialogAnswer chosen) { promise->set_value(std::move(chosen)); });
    auto wait = [answer = std::move(answer)]() mutable { return answer.get(); };
    co_return co_await run_blocking(runtime, std::move(wait));
}

}  // namespace sorvel::command
