/*
 * Lets a test issue one command synchronously: the reply channel fulfils a promise, and the caller
 * blocks on its future.
 */
#pragma once

// Runs commands through the real command table and waits for their one reply.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/application.hpp"
#include "app/command_table.hpp"

namespace sorvel::testing {

inline command::CommandOutcome call_command(app::Application& application, std::string name, nlohmann::json payload,
                                        std::string window = "main") {
    // Shared with the callback, so a reply that arrives after the wait below has given up still
    // finds a live promise.
    auto promise = std::make_shared<std::promise<command::CommandOutcome>>();
    auto answer = promise->get_future();
    command::CommandCall call;
    call.name = std::move(name);
    call.payload = std::move(payload);
    call.window_label = std::move(window);
    call.reply = command::ReplyChannel([promise](command::CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
    if (!app::invoke_handler(application, call)) return command::fail("not taken");
    // A command that was taken but stays silent fails after 30 seconds instead of blocking the
    // test run.
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return command::fail("no reply");
    return answer.get();
}

}  // namespace sorvel::testing
