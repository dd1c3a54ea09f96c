#pragma once

// One data source as a workspace keeps it, with what a DataGrip import learnt of it.

#include <optional>
#include <string>
#include <vector>

#include "model/connection.hpp"

namespace sorvel::model {

enum class SshImportState { configured, disabled, missing, unresolved };

// The DataGrip SSH configuration whose saved secrets belong to a data source;
// `port` is text exactly as DataGrip wrote it.
struct SshCredentialReference {
    std::string id;
    std::string host;
    std::string port;

    bool operator==(const SshCredentialReference&) const = default;
};

struct ImportedSource {
    std::string id;
    ConnectionConfig config;
    std::optional<std::string> source_path;
    std::optional<std::string> source_id;
    std::vector<std::string> warnings;
    bool requires_password = false;
    std::optional<SshImportState> ssh_import_state;
    std::optional<SshCredentialReference> ssh_credential_reference;

    bool operator==(const ImportedSource&) const = default;
    static ReadResult<ImportedSource> from_arg(const Json& value);
};

template <>
struct EnumNames<SshImportState> {
    static constexpr std::array<std::string_view, 4> names{"configured", "disabled", "missing", "unresolved"};
};
template <>
struct Form<SshCredentialReference> : RecordForm<SshCredentialReference> {};
extern template struct RecordForm<SshCredentialReference>;
template <>
struct Form<ImportedSource> : RecordForm<ImportedSource> {};
extern template struct RecordForm<ImportedSource>;

}  // namespace sorvel::model
