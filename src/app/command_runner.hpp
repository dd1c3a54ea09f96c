#pragma once

// How a command's arguments meet its body: decoded in order, then the body
// runs in place (main thread) or as a detached task; exactly one reply.

#include <array>
#include <exception>
#include <string_view>
#include <tuple>

#include "app/application.hpp"
#include "app/args.hpp"

namespace sorvel::app {

inline constexpr const char* command_failed = "The command could not complete.";

template <class... Kinds, class Body>
void spawn_task(Application& app, CommandCall& call, std::array<std::string_view, sizeof...(Kinds)> keys,
                Body body) {
    app.runtime().spawn([&app, call = std::move(call), keys, body]() mutable -> asio::awaitable<void> {
        CommandOutcome outcome = fail(command_failed);
        try {
            auto decoded = args::decode<Kinds...>(call, keys);
            if (!decoded) {
                outcome = fail(std::move(decoded.error()));
            } else {
                CommandContext context{app, call.window_label};
                outcome = co_await std::apply(
                    [&](auto&... values) { return body(context, std::move(values)...); }, *decoded);
            }
        } catch (const std::exception&) {
            outcome = fail(command_failed);
        }
        call.reply.send(std::move(outcome));
    });
}

template <class... Kinds, class Body>
void run_in_place(Application& app, CommandCall& call, std::array<std::string_view, sizeof...(Kinds)> keys,
                  Body body) {
    auto decoded = args::decode<Kinds...>(call, keys);
    if (!decoded) {
        call.reply.send(fail(std::move(decoded.error())));
        return;
    }
    CommandContext context{app, call.window_label};
    try {
        std::apply([&](auto&... values) { body(context, std::move(call.reply), std::move(values)...); }, *decoded);
    } catch (const std::exception&) {
        call.reply.send(fail(command_failed));
    }
}

// The body of a command whose subsystem is not built yet.
struct NotAvailable {
    template <class... Values>
    asio::awaitable<CommandOutcome> operator()(CommandContext& context, Values...) const;
};

CommandOutcome not_available_outcome();

template <class... Values>
asio::awaitable<CommandOutcome> NotAvailable::operator()(CommandContext&, Values...) const {
    co_return not_available_outcome();
}

inline void not_available_in_place(CommandContext&, ReplyChannel reply, auto...) {
    reply.send(not_available_outcome());
}

}  // namespace sorvel::app
