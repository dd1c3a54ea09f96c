#pragma once

// Native open and save dialogs as command bodies use them: the shell shows
// the dialog on the main thread over the calling window while the task waits
// on the blocking pool. Without a shell (tests, command-line modes) every
// dialog answers "cancelled".

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "command/runtime.hpp"

namespace sorvel::command {

struct FileFilter {
    std::string name;                   // "SQL files"
    std::vector<std::string> patterns;  // "*.sql"; matched without regard to case
};

struct FileDialogRequest {
    enum class Kind { open_file, save_file, choose_folder };
    Kind kind = Kind::open_file;
    std::string window_label;    // the dialog's parent window
    std::string title;
    std::string suggested_name;  // save dialogs
    std::vector<FileFilter> filters;
};

struct FileDialogAnswer {
    enum class Outcome { chosen, cancelled, not_local };
    Outcome outcome = Outcome::cancelled;
    std::filesystem::path path;  // chosen: an absolute local path
};

class FileDialogs {
public:
    using Presenter = std::function<void(FileDialogRequest, std::function<void(FileDialogAnswer)> done)>;

    // Installed by the shell while it runs; `done` is called exactly once.
    void set_presenter(Presenter presenter) { presenter_ = std::move(presenter); }

    asio::awaitable<FileDialogAnswer> show(Runtime& runtime, FileDialogRequest request) const;

private:
    Presenter presenter_;
};

}  // namespace sorvel::command
