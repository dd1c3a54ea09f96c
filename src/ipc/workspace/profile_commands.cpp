#include "ipc/workspace/profile_commands.hpp"

#include <exception>
#include <optional>

#include "app/application.hpp"
#include "model/json_form.hpp"
#include "workspace/store.hpp"

namespace sorvel::ipc {
namespace {

using Profiles = std::expected<std::vector<model::ImportedSource>, std::string>;

app::CommandOutcome reply(const Profiles& profiles) {
    if (!profiles) return app::fail(profiles.error());
    return app::ReplyJson::parse(model::write_json(*profiles, model::JsonStyle::compact));
}

// Runs the file work on the blocking pool while the workspace lock is held;
// a task that ends without a result answers the runtime's description.
template <class Work>
asio::awaitable<app::CommandOutcome> with_profiles_file(app::CommandContext& context, Work work) {
    auto& app = context.app;
    auto held = co_await app.state().project_windows.workspace.lock();
    auto path = workspace::connection_profiles_path(app);
    if (!path) co_return app::fail(path.error());
    // Named locals only: GCC 12 destroys some temporaries of co_await expressions twice.
    auto job = [work = std::move(work), file = std::move(*path)]() mutable { return work(file); };
    std::optional<Profiles> result;
    std::string failure;
    try {
        result = co_await app::run_blocking(app.runtime(), std::move(job));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (result) co_return reply(*result);
    co_return app::fail(failure);
}

}  // namespace

asio::awaitable<app::CommandOutcome> load_profiles(app::CommandContext& context) {
    auto work = [](const std::filesystem::path& path) { return workspace::read_connection_profiles(path); };
    co_return co_await with_profiles_file(context, std::move(work));
}

asio::awaitable<app::CommandOutcome> save_profiles(app::CommandContext& context,
                                                   std::vector<model::ImportedSource> profiles) {
    auto work = [profiles = std::move(profiles)](const std::filesystem::path& path) mutable {
        return workspace::write_connection_profiles(path, std::move(profiles));
    };
    co_return co_await with_profiles_file(context, std::move(work));
}

}  // namespace sorvel::ipc
