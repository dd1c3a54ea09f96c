#pragma once

// GtkFileChooserDialog behind the command layer's file dialogs. Main thread.

#include <functional>

#include "command/file_dialogs.hpp"

typedef struct _GtkWindow GtkWindow;

namespace sorvel::shell {

// Shows the dialog modal to `parent` (may be null); save dialogs ask before
// replacing an existing file. `done` runs once, on the main thread.
void present_file_dialog(GtkWindow* parent, const command::FileDialogRequest& request,
                         std::function<void(command::FileDialogAnswer)> done);

}  // namespace sorvel::shell
