#pragma once

// The import of one DataGrip file from disk: a settings archive (ZIP), or a
// data-source XML file read with its companion dataSources.local.xml and
// the related sshConfigs.xml files.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "datagrip/data_sources.hpp"
#include "datagrip/ssh_import.hpp"

namespace sorvel::datagrip {

inline constexpr std::size_t archive_size_limit = 32 * 1024 * 1024;
inline constexpr std::size_t archive_entry_limit = 256;
inline constexpr std::size_t archive_xml_total_limit = 32 * 1024 * 1024;

// Never writes anything. Blocking.
std::expected<DataGripImportResult, std::string> import_datagrip_path(const std::filesystem::path& path,
                                                                      const std::optional<std::string>& home);

// `database_follows_user`: the uuids of the data sources whose URL names no
// database; a user supplied here names their database too.
std::expected<void, std::string> read_datagrip_local_settings(std::vector<model::ImportedSource>& sources,
                                                              std::string_view text,
                                                              const std::set<std::string>& database_follows_user);

std::expected<void, std::string> reapply_datagrip_ssh_tunnels(std::vector<model::ImportedSource>& sources,
                                                              std::string_view text, const SshConfigMap& configs,
                                                              const std::optional<std::string>& home);

// The DataGrip configuration folders below the JetBrains roots of the home
// directory, at most 100 listed entries per root.
std::vector<std::filesystem::path> datagrip_configuration_folders(const std::string& home);

// Paths ordered component by component.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace sorvel::datagrip
