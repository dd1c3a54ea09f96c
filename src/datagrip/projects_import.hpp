#pragma once

// The windowless projects import: every DataGrip configuration below the
// home directory that yields PostgreSQL data sources becomes a project
// staged in datagrip-imports.json for the next start; the passwords of its
// data sources go to the credential store. projects.json is only read.

#include <expected>
#include <filesystem>
#include <string>

#include "datagrip/records.hpp"

namespace sorvel::datagrip {

std::expected<ProjectImportReport, std::string> import_datagrip_projects(const std::string& identifier,
                                                                         const std::string& home,
                                                                         const std::filesystem::path& projects);

}  // namespace sorvel::datagrip
