#pragma once

// The table of the application's commands: each name, where its body runs, and how its arguments are read.

#include <span>
#include <string_view>

#include "app/application.hpp"
#include "command/command.hpp"

namespace sorvel::app {

enum class Runs { main, task };

using command::CommandCall;

struct CommandSpec {
    std::string_view name;
    Runs runs;
    bool window_scoped;
    // Decodes the arguments and runs the body: in place for main, as a task
    // on the runtime otherwise. Takes the call's reply channel.
    void (*start)(Application&, command::CommandCall&);
};

// The 88 application commands.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive match: first by length, then by bytes.
const CommandSpec* find_command(std::string_view name);

// Takes a call when its name is a command; false leaves the call untouched.
// Runs on the main thread.
bool invoke_handler(Application& app, command::CommandCall& call);

// The handler the shell hands each granted call to.
command::CommandHandler command_handler(Application& app);

}  // namespace sorvel::app
