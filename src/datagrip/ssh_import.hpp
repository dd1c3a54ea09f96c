#pragma once

// DataGrip's SSH settings as the tunnel of an imported data source: shared
// sshConfig entries, inline ones, the older per-data-source form, and the
// few ~/.ssh/config keywords that can be reproduced.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "datagrip/xml.hpp"
#include "model/data_source.hpp"

namespace sorvel::datagrip {

inline constexpr std::size_t max_ssh_configs = 1000;

struct ImportedSshConfig {
    model::SshConfig ssh;
    Warnings warnings;
    std::optional<model::SshCredentialReference> reference;
    bool use_openssh_config = false;
    bool port_given = false;
};

using SshConfigMap = std::map<std::string, ImportedSshConfig>;

std::expected<SshConfigMap, std::string> parse_datagrip_ssh_configs(std::string_view text,
                                                                    const std::optional<std::string>& source_path);

ImportedSshConfig import_datagrip_ssh_config(const XmlDocument& doc, XmlDocument::Id element,
                                             const std::optional<std::string>& source_path, bool older_form);

void import_datagrip_ssh_tunnel(model::ImportedSource& source, const XmlDocument& doc, XmlDocument::Id data_source,
                                const SshConfigMap& configs, const std::optional<std::string>& home);

std::optional<std::string> resolve_datagrip_file_path(const std::optional<std::string>& value,
                                                      const std::optional<std::string>& source_path, Warnings& warnings);

bool openssh_pattern_matches(std::string_view pattern, std::string_view name);

bool is_ssh_import_warning(std::string_view warning);

// Tokens of one ~/.ssh/config line; none on a quoting error.
std::optional<std::vector<std::string>> split_openssh_line(std::string_view line);

void join_ssh_configs(SshConfigMap& into, SshConfigMap newer);

}  // namespace sorvel::datagrip
