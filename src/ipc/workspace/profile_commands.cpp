#include "ipc/workspace/profile_commands.hpp"

#include "command/app_config.hpp"
#include "command/runtime.hpp"
#include "ipc/workspace/store_work.hpp"

namespace sorvel::ipc {
namespace {

using Profiles = std::expected<std::vector<model::ImportedSource>, std::string>;

// Runs the file work on the blocking pool while the workspace lock is held;
// a task that ends without a result answers the runtime's description.
template <class Work>
asio::awaitable<command::CommandOutcome> with_profiles_file(command::CommandContext& context,
                                                            workspace::ProjectWindows& windows, Work work) {
    auto held = co_await windows.workspace.lock();
    auto path = workspace::connection_profiles_path(context.config.identifier);
    if (!path) co_return command::fail(path.error());
    // Named locals only: GCC 12 destroys some temporaries of co_await expressions twice.
    auto job = [work = std::move(work), file = std::move(*path)]() mutable { return work(file); };
    auto result = co_await command::run_blocking_caught(context.runtime, std::move(job));
    if (!result) co_return command::fail(std::move(result.error()));
    co_return record_reply(*result);
}

}  // namespace

asio::awaitable<command::CommandOutcome> load_profiles(command::CommandContext& context, workspace::ProjectWindows& windows) {
    auto work = [](const std::filesystem::path& path) { return workspace::read_connection_profiles(path); };
    co_return co_await with_profiles_file(context, windows, std::move(work));
}

asio::awaitable<command::CommandOutcome> save_profiles(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                   std::vector<model::ImportedSource> profiles) {
    auto work = [profiles = std::move(profiles)](const std::filesystem::path& path) mutable {
        return workspace::write_connection_profiles(path, std::move(profiles));
    };
    co_return co_await with_profiles_file(context, windows, std::move(work));
}

}  // namespace sorvel::ipc
