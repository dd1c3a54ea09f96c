/*
 * Gives an imported data source and its SSH credential reference their JSON member names and
 * compiles their readers and writers. The embedded connection settings are handed to the form of
 * ConnectionConfig, so a fault in them fails the whole source.
 */
#include "model/data_source.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

// All members are strings, the port included: "22" in quotes is accepted, the bare number 22 is
// refused.
template <>
struct Record<SshCredentialReference> {
    static constexpr std::string_view expecting = "struct SshCredentialReference";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"id", &SshCredentialReference::id, required},
        Member{"host", &SshCredentialReference::host, required},
        Member{"port", &SshCredentialReference::port, required},
    };
};

template <>
struct Record<ImportedSource> {
    static constexpr std::string_view expecting = "struct ImportedSource";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"id", &ImportedSource::id, required},
        Member{"config", &ImportedSource::config, required},
        Member{"sourcePath", &ImportedSource::source_path, optional},
        Member{"sourceId", &ImportedSource::source_id, optional},
        Member{"warnings", &ImportedSource::warnings, required},
        Member{"requiresPassword", &ImportedSource::requires_password, required},
        Member{"sshImportState", &ImportedSource::ssh_import_state, defaulted, omit_when_none},
        Member{"sshCredentialReference", &ImportedSource::ssh_credential_reference, defaulted, omit_when_none},
    };
};

// These match the extern declarations in the header and must follow the tables they are built
// from.
template struct RecordForm<SshCredentialReference>;
template struct RecordForm<ImportedSource>;

ReadResult<ImportedSource> ImportedSource::from_arg(const Json& value) { return read_json_value<ImportedSource>(value); }

}  // namespace sorvel::model
