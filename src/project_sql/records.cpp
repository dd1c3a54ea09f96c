/*
 * Maps five plain structs to JSON objects: each Record specialisation pairs JSON keys with
 * pointers to the members that hold the values. The specialisations have to precede the RecordForm
 * instantiations below, which supply the definitions that the header's extern template lines
 * promise. Without those instantiations, users of the forms could fail to link.
 */
#include "project_sql/records.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using project_sql::ProjectSqlFileContent;
using project_sql::ProjectSqlFiles;
using project_sql::SavedSqlFile;
using project_sql::SqlFileBaseline;
using project_sql::SqlFileContent;

template <>
struct Record<SqlFileContent> {
    static constexpr std::string_view expecting = "struct SqlFileContent";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"path", &SqlFileContent::path, required},
        Member{"name", &SqlFileContent::name, required},
        Member{"sql", &SqlFileContent::sql, required},
    };
};

// Key and C++ name are independent: "projectId" stands for project_id, so renaming the member
// leaves the JSON as it is.
template <>
struct Record<ProjectSqlFileContent> {
    static constexpr std::string_view expecting = "struct ProjectSqlFileContent";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"projectId", &ProjectSqlFileContent::project_id, required},
        Member{"path", &ProjectSqlFileContent::path, required},
        Member{"name", &ProjectSqlFileContent::name, required},
        Member{"sql", &ProjectSqlFileContent::sql, required},
    };
};

// The sql here is the whole text, because a save compares it with the content of the file on disk.
template <>
struct Record<SqlFileBaseline> {
    static constexpr std::string_view expecting = "struct SqlFileBaseline";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"path", &SqlFileBaseline::path, required},
        Member{"sql", &SqlFileBaseline::sql, required},
    };
};

template <>
struct Record<SavedSqlFile> {
    static constexpr std::string_view expecting = "struct SavedSqlFile";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"path", &SavedSqlFile::path, required},
        Member{"name", &SavedSqlFile::name, required},
    };
};

// truncated starts as false in the struct, yet is marked required here like the rest.
template <>
struct Record<ProjectSqlFiles> {
    static constexpr std::string_view expecting = "struct ProjectSqlFiles";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"projectId", &ProjectSqlFiles::project_id, required},
        Member{"roots", &ProjectSqlFiles::roots, required},
        Member{"files", &ProjectSqlFiles::files, required},
        Member{"aliases", &ProjectSqlFiles::aliases, required},
        Member{"warnings", &ProjectSqlFiles::warnings, required},
        Member{"truncated", &ProjectSqlFiles::truncated, required},
    };
};

// A struct that gets an extern template line in the header needs its Record above and a line of
// its own here.
template struct RecordForm<SqlFileContent>;
template struct RecordForm<ProjectSqlFileContent>;
template struct RecordForm<SqlFileBaseline>;
template struct RecordForm<SavedSqlFile>;
template struct RecordForm<ProjectSqlFiles>;

}  // namespace sorvel::model

namespace sorvel::project_sql {

// Both path and sql are marked required in the Record for this type.
model::ReadResult<SqlFileBaseline> SqlFileBaseline::from_arg(const model::Json& value) {
    return model::read_json_value<SqlFileBaseline>(value);
}

}  // namespace sorvel::project_sql
