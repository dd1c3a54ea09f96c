#pragma once

// The records the SQL file commands answer with and take, with their one JSON form.

#include <map>
#include <string>
#include <vector>

#include "model/json_form.hpp"

namespace sorvel::project_sql {

// One SQL file as read from disk, without a leading byte-order mark.
struct SqlFileContent {
    std::string path;
    std::string name;
    std::string sql;

    bool operator==(const SqlFileContent&) const = default;
};

// A file of the window's project, as read_project_sql_file answers it.
struct ProjectSqlFileContent {
    std::string project_id;
    std::string path;
    std::string name;
    std::string sql;

    bool operator==(const ProjectSqlFileContent&) const = default;
};

// The path a tab's text was last opened from or saved to, and that text.
struct SqlFileBaseline {
    std::string path;
    std::string sql;

    bool operator==(const SqlFileBaseline&) const = default;
    static model::ReadResult<SqlFileBaseline> from_arg(const model::Json& value);
};

// Where a save wrote: the destination as sent or chosen, and its last name.
struct SavedSqlFile {
    std::string path;
    std::string name;

    bool operator==(const SavedSqlFile&) const = default;
};

// A listing of a project's SQL folders.
struct ProjectSqlFiles {
    std::string project_id;
    std::vector<std::string> roots;
    std::vector<SqlFileContent> files;
    std::map<std::string, std::string> aliases;  // open path -> listed path
    std::vector<std::string> warnings;
    bool truncated = false;

    bool operator==(const ProjectSqlFiles&) const = default;
};

}  // namespace sorvel::project_sql

namespace sorvel::model {
template <>
struct Form<project_sql::SqlFileContent> : RecordForm<project_sql::SqlFileContent> {};
extern template struct RecordForm<project_sql::SqlFileContent>;
template <>
struct Form<project_sql::ProjectSqlFileContent> : RecordForm<project_sql::ProjectSqlFileContent> {};
extern template struct RecordForm<project_sql::ProjectSqlFileContent>;
template <>
struct Form<project_sql::SqlFileBaseline> : RecordForm<project_sql::SqlFileBaseline> {};
extern template struct RecordForm<project_sql::SqlFileBaseline>;
template <>
struct Form<project_sql::SavedSqlFile> : RecordForm<project_sql::SavedSqlFile> {};
extern template struct RecordForm<project_sql::SavedSqlFile>;
template <>
struct Form<project_sql::ProjectSqlFiles> : RecordForm<project_sql::ProjectSqlFiles> {};
extern template struct RecordForm<project_sql::ProjectSqlFiles>;
}  // namespace sorvel::model
