#pragma once

// The executable's entry point.

namespace sorvel::app {

// The executable's entry: one of the command-line modes, or the desktop application.
int application_main(int argc, char** argv);

}  // namespace sorvel::app
