// The profile commands through the command table, on the real runtime, with
// the application data directory in a temporary folder.

#include <stdlib.h>
#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "app/application.hpp"
#include "app/command_table.hpp"
#include "fixtures.hpp"
#include "model/json_form.hpp"
#include "workspace/store.hpp"
#include "workspace/window_project.hpp"

namespace sorvel::workspace {
namespace {

// Members are destroyed in reverse order, so the application goes before the temporary folder it
// works in. It is held by pointer because it can be built only after SetUp has set the
// environment.
struct ProfileCommands : ::testing::Test {
    testing::TempDir home;
    std::unique_ptr<app::Application> app;
    std::filesystem::path data = home / "local.sorvel.postgres";

    void SetUp() override {
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        // Comes after XDG_DATA_HOME is set, so that a data path taken from the environment during
        // construction lies under home.
        app = std::make_unique<app::Application>(app::generate_app_context());
    }

    // Makes an asynchronous command look like a plain function: the reply channel fulfils a
    // promise and the test thread waits on its future. The command has to answer exactly once,
    // since with no answer the wait never ends and a second set_value would throw.
    command::CommandOutcome call(const std::string& name, nlohmann::json args, const std::string& window = "main") {
        std::promise<command::CommandOutcome> answered;
        auto answer = answered.get_future();
        command::CommandCall c;
        c.name = name;
        c.payload = std::move(args);
        c.window_label = window;
        c.reply = command::ReplyChannel([&answered](command::CommandOutcome outcome) { answered.set_value(std::move(outcome)); });
        const auto* spec = app::find_command(name);
        EXPECT_TRUE(spec);
        spec->start(*app, c);
        return answer.get();
    }
};

// Goes through the model's own JSON writer and back, so the argument has the field names of the
// JSON form, such as requiresPassword, rather than those of the C++ members.
nlohmann::json profiles_arg(const std::vector<model::ImportedSource>& profiles) {
    return {{"profiles", nlohmann::json::parse(model::write_json(profiles, model::JsonStyle::compact))}};
}

TEST_F(ProfileCommands, SaveNormalisesStoresAndLoadReadsBack) {
    // With no file stored yet, loading answers an empty list and not an error.
    auto empty = call("load_profiles", nlohmann::json::object());
    ASSERT_TRUE(empty) << empty.error().dump();
    EXPECT_EQ(*empty, command::ReplyJson::array());

    auto source = testing::profile("pg");
    source.config.password = "typed";
    auto saved = call("save_profiles", profiles_arg({source}));
    ASSERT_TRUE(saved) << saved.error().dump();
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0]["config"]["password"], "");
    EXPECT_EQ((*saved)[0]["requiresPassword"], true);
    // The file is for its owner alone, and so is the folder that holds it.
    EXPECT_EQ(testing::mode_of(data / "connections.json"), 0600u);
    EXPECT_EQ(testing::mode_of(data), 0700u);

    auto loaded = call("load_profiles", nlohmann::json::object());
    ASSERT_TRUE(loaded);
    // The save replies with the normalised list, so equality here shows that the stored list is
    // that one and not the list as sent.
    EXPECT_EQ(*loaded, *saved);
}

TEST_F(ProfileCommands, OverLimitListIsRefusedAndTheFileKept) {
    ASSERT_TRUE(call("save_profiles", profiles_arg({testing::profile("a")})));
    const std::string before = testing::read_file(data / "connections.json");
    std::vector<model::ImportedSource> many;
    // Counts 0 to 1000, which makes 1,001 profiles, one over the limit. The ids differ, so merging
    // duplicates could not bring the list back under it.
    for (int i = 0; i < 1001; ++i) many.push_back(testing::profile("p" + std::to_string(i)));
    auto refused = call("save_profiles", profiles_arg(many));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Connection profiles exceed the 1,000 profile limit.");
    EXPECT_EQ(testing::read_file(data / "connections.json"), before);
}

TEST_F(ProfileCommands, MalformedArgumentFailsBeforeTheBody) {
    auto refused = call("save_profiles", {{"profiles", "not a list"}});
    ASSERT_FALSE(refused);
    // The data folder started out empty, so a missing file shows that the call stored nothing.
    EXPECT_FALSE(std::filesystem::exists(data / "connections.json"));
}

TEST_F(ProfileCommands, UnreadableProfilesAreNeverTakenForAnEmptyList) {
    std::filesystem::create_directories(data);
    // A link to itself makes opening fail with a loop error, not with "no such file". A load that
    // treated both alike would answer an empty list, and a later save could then overwrite
    // profiles that were merely unreadable.
    std::filesystem::create_symlink(data / "connections.json", data / "connections.json");
    auto loaded = call("load_profiles", nlohmann::json::object());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Could not read saved connection profiles.");
}

TEST_F(ProfileCommands, FifoAtProjectsFailsAtOnceWhileOtherWindowsWork) {
    std::filesystem::create_directories(data);
    const auto projects = data / "projects.json";
    // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would
    // never return.
    ASSERT_EQ(::mkfifo(projects.c_str(), 0600), 0);

    // One window's workspace read, as its commands make it: under the
    // workspace lock, on the blocking pool.
    std::promise<std::expected<model::WorkspaceState, std::string>> read;
    auto read_done = read.get_future();
    app->runtime().spawn([&]() -> asio::awaitable<void> {
        // Lives until the coroutine ends, so the lock is held through the whole blocking read
        // below, not just while it is being started.
        auto held = co_await app->state().project_windows.workspace.lock();
        auto work = [&] {
            return load_window_project(app->state().project_windows, projects, data / "connections.json", "main");
        };
        auto result = co_await command::run_blocking(app->runtime(), std::move(work));
        read.set_value(std::move(result));
    });
    // Another window's command, queued behind it on the same lock.
    auto other = call("load_profiles", nlohmann::json::object(), "project-1");
    // A read stuck on the FIFO would keep the lock, and this command would wait behind it for
    // good, so getting any answer is part of the check.
    ASSERT_TRUE(other) << other.error().dump();
    auto result = read_done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not read the saved project workspace.");
    EXPECT_TRUE(std::filesystem::is_fifo(projects));  // never replaced by a first workspace
}

}  // namespace
}  // namespace sorvel::workspace
