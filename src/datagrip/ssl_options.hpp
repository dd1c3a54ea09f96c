#pragma once

// What becomes of a DataGrip data source's SSL settings and of the options
// this application cannot reproduce: the TLS mode, the CA file path, and
// "Blocking:" warnings. Nothing here fails.

#include <optional>
#include <string>

#include "datagrip/xml.hpp"
#include "model/connection.hpp"

namespace sorvel::datagrip {

// HOME (even empty), else USERPROFILE, else none.
std::optional<std::string> import_home_directory();

// The folder holding the ".idea" folder the source file lies in.
std::optional<std::string> project_folder_of(const std::string& source_path);

void read_datagrip_ssl_config(const XmlDocument& doc, XmlDocument::Id data_source, DataGripProperties& properties);

std::optional<std::string> resolve_datagrip_path(const std::optional<std::string>& value,
                                                 const std::optional<std::string>& source_path, Warnings& warnings);

model::TlsMode map_datagrip_sslmode(const std::optional<std::string>& sslmode, const std::optional<std::string>& ssl,
                                    Warnings& warnings);

void check_unsupported_datagrip_settings(const XmlDocument& doc, XmlDocument::Id data_source,
                                         const DataGripProperties& properties, Warnings& warnings);

std::optional<std::string> property(const DataGripProperties& properties, const std::string& name);

void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace sorvel::datagrip
