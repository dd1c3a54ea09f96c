// The credential commands' keyring work as tasks on the runtime.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ipc/workspace/keyring_work.hpp"

namespace sorvel::ipc {
namespace {

// Runs the delete, save and load credential tasks on a runtime and compares each failure with the
// exact sentence it has to answer.
TEST(CredentialCommands, KeyringWorkRunsAsATaskAndAnswersTheStoreSentences) {
    command::Runtime runtime;
    const auto run = [&](asio::awaitable<command::CommandOutcome> task) {
        // get blocks the test's thread until the task is done, so the runtime has to drive its io
        // context on a thread of its own.
        return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
    };
    model::ConnectionConfig config;
    config.host = "db";
    const char* identifier = "local.sorvel.postgres";
    EXPECT_EQ(run(delete_credentials_work(runtime, identifier, "p", "\t")),
              command::fail("The credential identity is invalid."));
    // 64 KiB is 65,536 bytes, so the second of the three secrets is one byte over.
    EXPECT_EQ(run(save_credentials_work(runtime, identifier, "p", "d", config, {"", std::string(65'537, 'x'), ""})),
              command::fail("A credential exceeds the 64 KiB keyring limit."));
    // This test program is not an installed Sorvel.
    EXPECT_EQ(run(load_credentials_work(runtime, identifier, "p", "d", config)),
              command::fail("The credential broker requires the installed Sorvel application folder."));
}

}  // namespace
}  // namespace sorvel::ipc
