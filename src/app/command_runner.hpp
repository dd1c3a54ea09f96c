#pragma once

// How a command's arguments meet its body: decoded in order, then the body
// runs in place (main thread) or as a detached task (on the workers, or on
// its console connection's thread); exactly one reply.

#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "app/application.hpp"
#include "command/args.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::app {

using command::CommandCall;
using command::CommandContext;
using command::CommandOutcome;
using command::ReplyChannel;
using command::fail;
namespace args = command::args;

inline command::CommandContext context_of(Application& app, const command::CommandCall& call) {
    return app.context(call.window_label);
}

// Hands a body the parts of the application it needs ahead of its arguments:
// state objects as std::ref(...), small handles (a coordination scope) by value.
template <class Body, class... Parts>
auto with_parts(Body body, Parts... parts) {
    return [body, parts...](command::CommandContext& context, auto... values) {
        return body(context, parts..., std::move(values)...);
    };
}

inline constexpr const char* command_failed = "The command could not complete.";

// A task's coroutine: decodes the arguments, runs the body, sends the one
// reply (a failure when the body throws). Started where the caller chooses.
template <class... Kinds, class Body>
auto call_task(Application& app, command::CommandCall& call, std::array<std::string_view, sizeof...(Kinds)> keys,
               Body body) {
    return [&app, call = std::move(call), keys, body = std::move(body)]() mutable -> asio::awaitable<void> {
        command::CommandOutcome outcome = command::fail(command_failed);
        try {
            auto decoded = args::decode<Kinds...>(call, keys);
            if (!decoded) {
                outcome = command::fail(std::move(decoded.error()));
            } else {
                command::CommandContext context = context_of(app, call);
                outcome = co_await std::apply(
                    [&](auto&... values) { return body(context, std::move(values)...); }, *decoded);
            }
        } catch (const std::exception&) {
            outcome = command::fail(command_failed);
        }
        call.reply.send(std::move(outcome));
    };
}

template <class... Kinds, class Body>
void spawn_task(Application& app, command::CommandCall& call, std::array<std::string_view, sizeof...(Kinds)> keys,
                Body body) {
    app.runtime().spawn(call_task<Kinds...>(app, call, keys, std::move(body)));
}

// A command that mostly awaits its console's connection (its first argument
// the console's session id) starts on that connection's own thread: its
// requests and their answers then cost no hand-off between threads. Without
// an open connection it starts on the workers, as spawn_task does.
template <class SessionId, class... Kinds, class Body>
void spawn_console_task(Application& app, command::CommandCall& call,
                        std::array<std::string_view, 1 + sizeof...(Kinds)> keys, Body body) {
    static_assert(std::is_same_v<SessionId, args::OptText>, "the first argument is the console's session id");
    std::optional<asio::any_io_executor> home;
    // An id the task will refuse finds no home; the task answers the refusal.
    if (auto session_id = args::decode_one<SessionId>(call, keys[0])) {
        home = workspace::console_connection_home(app.state().project_windows, call.window_label, *session_id);
    }
    auto task = call_task<SessionId, Kinds...>(app, call, keys, std::move(body));
    if (home) {
        app.runtime().spawn(*home, std::move(task));
    } else {
        app.runtime().spawn(std::move(task));
    }
}

template <class... Kinds, class Body>
void run_in_place(Application& app, command::CommandCall& call, std::array<std::string_view, sizeof...(Kinds)> keys,
                  Body body) {
    auto decoded = args::decode<Kinds...>(call, keys);
    if (!decoded) {
        call.reply.send(command::fail(std::move(decoded.error())));
        return;
    }
    command::CommandContext context = context_of(app, call);
    try {
        std::apply([&](auto&... values) { body(context, std::move(call.reply), std::move(values)...); }, *decoded);
    } catch (const std::exception&) {
        call.reply.send(command::fail(command_failed));
    }
}

}  // namespace sorvel::app
