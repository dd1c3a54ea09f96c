#pragma once

// Plain text on the system clipboard (the CLIPBOARD selection). Main thread.

#include <functional>
#include <optional>
#include <string>

namespace sorvel::shell {

// Takes the clipboard with this text; false when the clipboard cannot be owned.
bool write_clipboard_text(std::string text);

// Asks the clipboard's owner for its text; `done` runs later on the main loop,
// with nothing when there is no text or no clipboard.
void read_clipboard_text(std::function<void(std::optional<std::string>)> done);

}  // namespace sorvel::shell
