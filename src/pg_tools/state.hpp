#pragma once

// The client programs' state for this run: the backup paths the user chose and each window's running program.

#include <map>
#include <memory>
#include <string>

#include "common/cancel_signal.hpp"
#include "common/guarded.hpp"
#include "platform/authorized_paths.hpp"

namespace sorvel::pg_tools {

// Backup files and folders the user chose in a native dialog during this run.
struct AuthorizedBackupPaths : platform::AuthorizedPaths {};

// The running PostgreSQL program of each window, by window label. The runner
// owns the signal; a signal nobody holds any more has no listener.
struct RunningTool {
    std::string request_id;
    std::weak_ptr<CancelSignal> cancel;
};

struct ToolOperations {
    Guarded<std::map<std::string, RunningTool>> running;
};

}  // namespace sorvel::pg_tools
