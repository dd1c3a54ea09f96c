// The row collector fed by a real server: plain blocking libpq in
// single-row mode, so rows arrive one message at a time.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "sql_text/transaction_text.hpp"
#include "pg_result_feed.hpp"
#include "support/services.hpp"

namespace sorvel::grid {
namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// A missing service and a failed login both come back as a null connection, so callers have one
// thing to test. A PGconn whose login failed still has to be finished, which its deleter does on
// the way out.
Connection connect() {
    auto service = testing::postgres_service();
    if (!service) return Connection(nullptr, &PQfinish);
    // The two arrays run in parallel and end in a null key, which is how libpq finds the end of
    // the list.
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {service->host.c_str(), service->port.c_str(), service->user.c_str(),
                            service->password.c_str(), service->database.c_str(), nullptr};
    // The final 0 keeps libpq from expanding dbname as a connection string, so it is taken as a
    // plain name.
    Connection conn(PQconnectdbParams(keys, values, 0), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) return Connection(nullptr, &PQfinish);
    return conn;
}

struct Run {
    QueryResult result;
    std::vector<std::string> command_tags;
    // Empty means no statement failed, and "?" marks an error that came without an SQLSTATE.
    std::string error_state;
    std::size_t single_rows = 0;
};

Run run(PGconn* conn, const char* sql) {
    Run out;
    PgResultFeed feed;
    EXPECT_EQ(PQsendQuery(conn, sql), 1);
    // Single-row mode is accepted only between sending the query and fetching its first result.
    EXPECT_EQ(PQsetSingleRowMode(conn), 1);
    // The loop runs until libpq returns null, even after an error, because the connection takes no
    // new query before then. A SELECT gives one result per row and then a closing result without
    // rows.
    while (PGresult* res = PQgetResult(conn)) {
        if (PQresultStatus(res) == PGRES_SINGLE_TUPLE) ++out.single_rows;
        if (!feed.feed(res)) {
            // The state text belongs to the result, so it is copied before PQclear frees it.
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            out.error_state = state ? state : "?";
        }
        PQclear(res);
    }
    out.command_tags = feed.command_tags();
    out.result = feed.finish();
    return out;
}

class CollectorOnServer : public ::testing::Test {
protected:
    // Every test gets its own session, so temporary tables and open transactions do not carry
    // over.
    void SetUp() override {
        conn_ = connect();
        ASSERT_TRUE(conn_) << "the postgres test service is not running";
    }
    Connection conn_{nullptr, &PQfinish};
};

// All four statements travel in one query string. SQL NULL must arrive as an absent value and ''
// as a present, empty one. Only the SELECT streams rows, hence three single-row results, while the
// INSERT and UPDATE counts do not come from rows.
TEST_F(CollectorOnServer, StatementsKeepTheirTagsAndCounts) {
    auto r = run(conn_.get(),
                 "CREATE TEMP TABLE c(id int primary key, v text); INSERT INTO c SELECT g, 'v' || g FROM "
                 "generate_series(1, 3) g; SELECT id, v, NULL AS n, '' AS e FROM c ORDER BY id; UPDATE c SET v = v");
    ASSERT_EQ(r.error_state, "");
    ASSERT_EQ(r.result.statements.size(), 4u);
    EXPECT_EQ(r.result.statements[0].command, "CREATE TABLE");
    EXPECT_EQ(r.result.statements[1].command, "INSERT");
    EXPECT_EQ(r.result.statements[1].row_count, 3u);
    const auto& select = r.result.statements[2];
    EXPECT_EQ(select.command, "SELECT");
    ASSERT_EQ(select.columns.size(), 4u);
    EXPECT_EQ(select.columns[3].name, "e");
    EXPECT_EQ(select.rows[0], (DisplayRow{DisplayValue("1"), DisplayValue("v1"), std::nullopt, DisplayValue("")}));
    EXPECT_EQ(r.result.statements[3].row_count, 3u);
    EXPECT_EQ(r.single_rows, 3u);
}

// Rows past 5,000 are counted but not kept. A cut by row count sets truncated without a read-only
// reason, unlike a cut by size.
TEST_F(CollectorOnServer, SixThousandRowsKeepFiveThousand) {
    auto r = run(conn_.get(), "SELECT g FROM generate_series(1, 6000) g");
    ASSERT_EQ(r.result.statements.size(), 1u);
    const auto& s = r.result.statements[0];
    EXPECT_EQ(s.rows.size(), 5'000u);
    EXPECT_EQ(s.rows.back(), DisplayRow{DisplayValue("5000")});
    EXPECT_EQ(s.row_count, 6'000u);
    EXPECT_TRUE(s.truncated);
    EXPECT_FALSE(s.read_only_reason);
}

// The cell in row 10 alone is larger than the 32 MiB limit, so rows 1 to 9 are kept. Rows 11 and
// 12 are dropped although they are small. The refused cell does not use up the budget, so the next
// statement keeps its row.
TEST_F(CollectorOnServer, FortyMegabyteCellAndTheSessionStaysUsable) {
    auto r = run(conn_.get(),
                 "SELECT CASE WHEN g = 10 THEN repeat('b', 40000000) ELSE 'x' END AS v FROM generate_series(1, 12) g; "
                 "SELECT 1 AS a");
    ASSERT_EQ(r.result.statements.size(), 2u);
    EXPECT_EQ(r.result.statements[0].rows.size(), 9u);
    EXPECT_EQ(r.result.statements[0].read_only_reason, std::string(display_limit_reason));
    EXPECT_TRUE(r.result.statements[0].truncated);
    EXPECT_EQ(r.result.statements[1].rows, std::vector<DisplayRow>{{DisplayValue("1")}});
    auto after = run(conn_.get(), "SELECT 'still here'");
    EXPECT_EQ(after.result.statements.at(0).rows, std::vector<DisplayRow>{{DisplayValue("still here")}});
}

TEST_F(CollectorOnServer, ResultsPastTheDisplayLimitAreOmitted) {
    // Three statements of 4 x 10 MB: the fourth row no longer fits, so the
    // first keeps three rows; the second's description still fits, its rows do not.
    auto r = run(conn_.get(),
                 "SELECT repeat('a', 10000000) FROM generate_series(1, 4); "
                 "SELECT repeat('b', 4000000) FROM generate_series(1, 2); SELECT 1");
    ASSERT_EQ(r.result.statements.size(), 3u);
    EXPECT_EQ(r.result.statements[0].rows.size(), 3u);
    EXPECT_EQ(r.result.statements[0].read_only_reason, std::string(display_limit_reason));
    // Three rows of 10,000,000 bytes leave about 3.5 MB of the 33,554,432, too little for a row of
    // 4,000,000 but enough for the single digit of the last statement.
    EXPECT_EQ(r.result.statements[1].rows.size(), 0u);
    EXPECT_EQ(r.result.statements[1].read_only_reason, std::string(display_limit_reason));
    EXPECT_EQ(r.result.statements[2].rows.size(), 1u);
    EXPECT_EQ(run(conn_.get(), "SELECT 2").result.statements.size(), 1u);
}

// The division by zero leaves the transaction failed. The server then answers COMMIT without an
// error but with the tag ROLLBACK, so the tag has to be compared with what was sent.
TEST_F(CollectorOnServer, CommitOfAFailedTransactionAnswersRollback) {
    run(conn_.get(), "BEGIN");
    auto failed = run(conn_.get(), "SELECT 1/0");
    EXPECT_EQ(failed.error_state, "22012");
    auto commit = run(conn_.get(), "COMMIT");
    ASSERT_EQ(commit.result.statements.size(), 1u);
    EXPECT_EQ(commit.result.statements[0].command, "ROLLBACK");
    EXPECT_TRUE(sql_text::commit_answered_by_rollback(sql_text::scan_sql("COMMIT"), true, commit.command_tags));
    // The rollback has ended the transaction, so the session can be used again.
    EXPECT_EQ(PQtransactionStatus(conn_.get()), PQTRANS_IDLE);
}

}  // namespace
}  // namespace sorvel::grid
