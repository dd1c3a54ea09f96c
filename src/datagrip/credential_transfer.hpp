#pragma once

// The copy of DataGrip's saved passwords (in the system keyring) into the
// application's credential store, after proving that a data source still is
// the DataGrip data source it came from and aims at the same servers.
// Blocking: file reads, keyring reads and broker runs.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "datagrip/records.hpp"
#include "model/data_source.hpp"

namespace sorvel::datagrip {

inline constexpr std::size_t max_selected_sources = 1000;

std::expected<std::vector<model::ImportedSource>, std::string> select_datagrip_sources(
    const std::vector<model::ImportedSource>& profiles, const std::vector<std::string>& ids);

std::vector<CredentialTransferReport> transfer_datagrip_credentials(const std::string& identifier,
                                                                    const std::string& project_id,
                                                                    const std::vector<model::ImportedSource>& sources);

std::expected<model::ImportedSource, std::string> find_original_datagrip_source(const model::ImportedSource& source);

// The same for many data sources, each DataGrip file read once: the answer at
// a position is what find_original_datagrip_source answers for the data
// source at that position.
std::vector<std::expected<model::ImportedSource, std::string>> find_original_datagrip_sources(
    const std::vector<model::ImportedSource>& sources);

// Fills `slot` with the keyring item's text; false (and one warning) otherwise.
bool read_datagrip_keyring_secret(const std::string& service, const char* label, std::string& slot,
                                  std::vector<std::string>& warnings);

std::string datagrip_keyring_service(std::string_view kind, std::string_view key);

}  // namespace sorvel::datagrip
