/*
 * Checks that the table named after FROM is swapped for a fixed quoted name while the rest of the
 * query keeps its text, apart from a closing semicolon. Each case passes through scan_sql and then
 * bind_pageable_table, and the whole std::expected is compared, so a refusal has to give the exact
 * sentence and not merely fail.
 */
#include <gtest/gtest.h>

#include "sql_text/table_binding.hpp"

namespace sorvel::sql_text {
namespace {

struct BindCase {
    const char* text;
    // The rewritten text or the refusal. The semicolon goes even when a comment follows it: "ORDER
    // BY 1;\n-- done" becomes "ORDER BY 1\n-- done".
    std::expected<std::string, std::string> bound;
};

class Binding : public ::testing::TestWithParam<BindCase> {};

TEST_P(Binding, ReplacesTableReference) {
    EXPECT_EQ(sql_text::bind_pageable_table(sql_text::scan_sql(GetParam().text), "\"s\".\"t\""), GetParam().bound) << GetParam().text;
}

std::unexpected<std::string> error(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Binding,
    ::testing::Values(
        BindCase{"SELECT * FROM t", "SELECT * FROM \"s\".\"t\""},
        BindCase{"select * from only items as i where i.id = 1;", "select * from only \"s\".\"t\" as i where i.id = 1"},
        BindCase{"SELECT * FROM public.items x ORDER BY 1;\n-- done", "SELECT * FROM \"s\".\"t\" x ORDER BY 1\n-- done"},
        BindCase{"SELECT a /* from x */ FROM \"My \"\"T\"\"\" WHERE b = 'from'", "SELECT a /* from x */ FROM \"s\".\"t\" WHERE b = 'from'"},
        BindCase{"SELECT * FROM caf\xc3\xa9", "SELECT * FROM \"s\".\"t\""},
        BindCase{"SELECT 1", error(sql_text::no_pageable_table)},
        BindCase{"SELECT * FROM", error(sql_text::pageable_table_missing)},
        BindCase{"SELECT * FROM ONLY", error(sql_text::pageable_table_missing)},
        BindCase{"SELECT * FROM s.", error(sql_text::pageable_table_invalid)}));

}  // namespace
}  // namespace sorvel::sql_text
