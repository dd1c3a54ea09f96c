#pragma once

// What a console retains of its results for paging, editing and export. The
// query-execution layer fills these records in; consoles only queue, trim and
// drop them.

#include <string>

namespace sorvel::database {

struct RetainedResult {
    std::string token;
};

struct ExportRecipe {
    std::string sql;
};

}  // namespace sorvel::database
