#pragma once

// The DataGrip import's state for this run: the start-up import's outcome and the files found.

#include <optional>
#include <set>
#include <string>

#include "common/guarded.hpp"

namespace sorvel::datagrip {

// The outcome of the start-up import, reported once to the first window
// that loads the workspace.
struct StartupImportError {
    Guarded<std::optional<std::string>> message;
};

// DataGrip data-source files found during this run.
struct DiscoveredDataGripPaths {
    Guarded<std::set<std::string>> paths;
};

}  // namespace sorvel::datagrip
