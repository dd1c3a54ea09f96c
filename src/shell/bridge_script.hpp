#pragma once

// The bridge script each window's page starts with.

#include <string>
#include <string_view>

namespace sorvel::shell {

// The script injected at document start into each window's top frame: it
// defines the page's bridge object (window.__SORVEL_SHELL__) and keeps this
// run's invoke key in a closure the page cannot read back.
std::string bridge_script(std::string_view invoke_key, std::string_view window_label, bool automation);

}  // namespace sorvel::shell
