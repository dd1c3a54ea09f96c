#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/guarded.hpp"
#include "database/console_session.hpp"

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
struct ProjectWindows {
    Guarded<CoordinationRecord> coordination;
    Guarded<std::map<std::string, ProjectWindow>> registry;
};

}  // namespace sorvel::workspace
