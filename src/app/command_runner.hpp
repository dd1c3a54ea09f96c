#pragma once

// How a command's arguments meet its body: decoded in order, then the body
// runs in place (main thread) or as a detached task; exactly one reply.

#include <array>
#include <exception>
#include <string_view>
#include <tuple>

#include "app/application.hpp"
#include "command/args.hpp"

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

template <class... Kinds, class Body>
void spawn_task(Application& app, command::CommandCall& call, std::array<std::string_view, sizeof...(Kinds)> keys,
                Body body) {
    app.runtime().spawn([&app, call = std::move(call), keys, body]() mutable -> asio::awaitable<void> {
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
    });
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
