/*
 * Holds the plain data that the DataGrip import passes around and ties each record to its JSON
 * form. Discovery yields locations and unusable files, reading a file yields an import result, and
 * the projects import ends in a project report that nests the credential reports. The forms are
 * declared here and instantiated in records.cpp.
 */
#pragma once

// The records the DataGrip import answers with, each with its one JSON form.

#include <cstdint>
#include <string>
#include <vector>

#include "model/data_source.hpp"
#include "model/json_form.hpp"

namespace sorvel::datagrip {

struct DataGripImportResult {
    std::vector<model::ImportedSource> sources;
    std::vector<std::string> warnings;
};

struct DataGripLocation {
    std::string path;
    std::string label;
    std::uint64_t count = 0;
};

// A discovered file that gives no data source to import, and why.
struct UnusableDataGripFile {
    std::string path;
    std::string reason;
};

struct DataGripDiscovery {
    std::vector<DataGripLocation> locations;
    std::vector<UnusableDataGripFile> unusable;
};

// Tells about each kind of secret with a yes or no; the secret itself has no field here.
struct CredentialTransferReport {
    std::string profile_id;
    std::string name;
    bool database_password = false;
    bool ssh_password = false;
    bool ssh_passphrase = false;
    std::vector<std::string> warnings;
};

struct ImportedProjectReport {
    // The "datagrip-project:" prefix followed by a hash of the canonical file path.
    std::string project_id;
    std::string name;
    // The number of data sources in the staged project.
    std::uint64_t sources = 0;
    std::vector<CredentialTransferReport> credentials;
};

struct ProjectImportReport {
    std::vector<ImportedProjectReport> projects;
    // When no project was built, the first entry says that nothing was found.
    std::vector<std::string> warnings;
};

}  // namespace sorvel::datagrip

namespace sorvel::model {
// Form inherits everything from RecordForm, so a new record needs this pair of declarations here
// and its table and instantiation in records.cpp.
template <>
struct Form<datagrip::DataGripImportResult> : RecordForm<datagrip::DataGripImportResult> {};
extern template struct RecordForm<datagrip::DataGripImportResult>;
template <>
struct Form<datagrip::DataGripLocation> : RecordForm<datagrip::DataGripLocation> {};
extern template struct RecordForm<datagrip::DataGripLocation>;
template <>
struct Form<datagrip::UnusableDataGripFile> : RecordForm<datagrip::UnusableDataGripFile> {};
extern template struct RecordForm<datagrip::UnusableDataGripFile>;
template <>
struct Form<datagrip::DataGripDiscovery> : RecordForm<datagrip::DataGripDiscovery> {};
extern template struct RecordForm<datagrip::DataGripDiscovery>;
template <>
struct Form<datagrip::CredentialTransferReport> : RecordForm<datagrip::CredentialTransferReport> {};
extern template struct RecordForm<datagrip::CredentialTransferReport>;
template <>
struct Form<datagrip::ImportedProjectReport> : RecordForm<datagrip::ImportedProjectReport> {};
extern template struct RecordForm<datagrip::ImportedProjectReport>;
template <>
struct Form<datagrip::ProjectImportReport> : RecordForm<datagrip::ProjectImportReport> {};
extern template struct RecordForm<datagrip::ProjectImportReport>;
}  // namespace sorvel::model
