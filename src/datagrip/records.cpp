/*
 * Describes the JSON form of each DataGrip import record as a table that pairs a key with a field.
 * The generic RecordForm template works from these tables, and the lines at the end instantiate it
 * once per record. The specialisations stand in the model namespace because the Record template
 * belongs there. A field added to a struct in records.hpp is not part of the JSON until it is
 * entered here as well.
 */
#include "datagrip/records.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using namespace datagrip;
using enum Presence;

// The key strings are the JSON names. Renaming one changes the format for whoever reads it, while
// renaming the C++ field does not.
template <>
struct Record<DataGripImportResult> {
    static constexpr std::string_view expecting = "struct DataGripImportResult";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"sources", &DataGripImportResult::sources, required},
        Member{"warnings", &DataGripImportResult::warnings, required},
    };
};

template <>
struct Record<DataGripLocation> {
    static constexpr std::string_view expecting = "struct DataGripLocation";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"path", &DataGripLocation::path, required},
        Member{"label", &DataGripLocation::label, required},
        Member{"count", &DataGripLocation::count, required},
    };
};

template <>
struct Record<UnusableDataGripFile> {
    static constexpr std::string_view expecting = "struct UnusableDataGripFile";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"path", &UnusableDataGripFile::path, required},
        Member{"reason", &UnusableDataGripFile::reason, required},
    };
};

// Both lists hold records described above, so their forms nest inside this one.
template <>
struct Record<DataGripDiscovery> {
    static constexpr std::string_view expecting = "struct DataGripDiscovery";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"locations", &DataGripDiscovery::locations, required},
        Member{"unusable", &DataGripDiscovery::unusable, required},
    };
};

// Keys are in camel case and fields use underscores, so the pairing is made by hand:
// "databasePassword" belongs to database_password. Swapping two of the boolean fields would still
// compile.
template <>
struct Record<CredentialTransferReport> {
    static constexpr std::string_view expecting = "struct CredentialTransferReport";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"profileId", &CredentialTransferReport::profile_id, required},
        Member{"name", &CredentialTransferReport::name, required},
        Member{"databasePassword", &CredentialTransferReport::database_password, required},
        Member{"sshPassword", &CredentialTransferReport::ssh_password, required},
        Member{"sshPassphrase", &CredentialTransferReport::ssh_passphrase, required},
        Member{"warnings", &CredentialTransferReport::warnings, required},
    };
};

// The credentials list nests the transfer report described above, one level below the project.
template <>
struct Record<ImportedProjectReport> {
    static constexpr std::string_view expecting = "struct ImportedProjectReport";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"projectId", &ImportedProjectReport::project_id, required},
        Member{"name", &ImportedProjectReport::name, required},
        Member{"sources", &ImportedProjectReport::sources, required},
        Member{"credentials", &ImportedProjectReport::credentials, required},
    };
};

// The outermost record of the projects import; the project reports nest in it.
template <>
struct Record<ProjectImportReport> {
    static constexpr std::string_view expecting = "struct ProjectImportReport";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"projects", &ProjectImportReport::projects, required},
        Member{"warnings", &ProjectImportReport::warnings, required},
    };
};

// Each line answers an extern template declaration in records.hpp. If one were missing, code using
// that form could fail to link. They come after the Record specialisations because a
// specialisation must be declared before its first use.
template struct RecordForm<DataGripImportResult>;
template struct RecordForm<DataGripLocation>;
template struct RecordForm<UnusableDataGripFile>;
template struct RecordForm<DataGripDiscovery>;
template struct RecordForm<CredentialTransferReport>;
template struct RecordForm<ImportedProjectReport>;
template struct RecordForm<ProjectImportReport>;

}  // namespace sorvel::model
