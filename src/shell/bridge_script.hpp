#pragma once

// The bridge script each window's page starts with.

#include <string>
#include <string_view>
#include <vector>

namespace sorvel::shell {

// The script injected at document start into each window's top frame: it
// defines the page's bridge object (window.__SORVEL_SHELL__) and keeps this
// run's invoke key in a closure the page cannot read back. It sends each of
// `start_commands` (without arguments) at once, so that their replies come
// while the page's own script is still arriving; the page takes them with
// takeStartCall(command).
std::string bridge_script(std::string_view invoke_key, std::string_view window_label, bool automation,
                          const std::vector<std::string>& start_commands = {});

}  // namespace sorvel::shell
