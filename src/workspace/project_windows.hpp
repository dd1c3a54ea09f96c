#pragma once

// The windows' project bindings and the quit and update coordination record, behind their locks.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/async_mutex.hpp"
#include "common/guarded.hpp"
#include "database/console_session.hpp"
#include "workspace/early_read.hpp"

namespace sorvel::workspace {

enum class CoordinationKind { none, quit, update };

// The quit and update coordination record.
struct CoordinationRecord {
    std::uint64_t counter = 0;
    std::optional<std::uint64_t> active_request;
    std::set<std::string> pending_windows;
    CoordinationKind kind = CoordinationKind::none;
};

// One window's binding to its project and its consoles: the shared one of
// every tab without a session id, and the independent ones by session id.
struct ProjectWindow {
    std::string project_id;
    database::ConsoleSession shared_console = database::new_console_session();
    std::map<std::string, database::ConsoleSession> consoles;
    bool changing = false;  // a project or console change is in progress
};

// The window registry and the coordination record: two locks, never held together.
// The workspace lock serialises every read-modify-write of projects.json and
// is taken before the registry lock; the registry lock is held only briefly.
struct ProjectWindows {
    Guarded<CoordinationRecord> coordination;
    Guarded<std::map<std::string, ProjectWindow>> registry;
    AsyncMutex workspace;
    // projects.json as read at start, before the first window asked for it; taken by the next load under the
    // workspace lock.
    Guarded<std::optional<EarlyWorkspace>> early_workspace;
    std::atomic<std::uint64_t> next_window_number{1};
    // Keyring work of the credential commands and of project removal runs one
    // at a time, so a credential write checked before a removal cannot land
    // after it; projects removed in this run refuse late credential writes.
    AsyncMutex keyring;
    Guarded<std::set<std::string>> removed_projects;
};

}  // namespace sorvel::workspace
