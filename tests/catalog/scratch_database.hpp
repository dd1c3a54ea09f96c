#pragma once

// A database of the test cluster made for one suite and dropped after it, so
// that whole-catalog loads see only what the suite created.

#include <random>
#include <string>

#include "database/database_test_support.hpp"
#include "sql_text/quote_identifier.hpp"

namespace sorvel::testing {

class ScratchDatabase {
public:
    ScratchDatabase(command::Runtime& runtime, const PostgresService& service, const std::string& prefix)
        : runtime_(runtime), service_(service) {
        std::random_device random;
        name_ = prefix + "_" + std::to_string(random() % 1'000'000'000);
        admin_ = connect_or_fail(runtime_, fixture_config(service_));
        if (!admin_) return;
        auto created = run_on(runtime_, postgres::simple_query(admin_, "CREATE DATABASE " + sql_text::quote_identifier(name_)));
        if (!created) ADD_FAILURE() << created.error().message;
    }
    ~ScratchDatabase() {
        if (!admin_) return;
        run_on(runtime_, postgres::simple_query(admin_, "DROP DATABASE IF EXISTS " + sql_text::quote_identifier(name_) + " WITH (FORCE)"));
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& name() const { return name_; }
    model::ConnectionConfig config() const {
        auto config = fixture_config(service_);
        config.database = name_;
        return config;
    }
    postgres::SharedConnection connect() const { return connect_or_fail(runtime_, config()); }

    // Runs SQL text (several statements) on a fresh connection; fails the test on an error.
    void run(const std::string& sql) const {
        auto connection = connect();
        if (!connection) return;
        auto done = run_on(runtime_, postgres::simple_query(connection, sql));
        if (!done) ADD_FAILURE() << done.error().message << " / " << done.error().detail.value_or("") << "\n" << sql.substr(0, 400);
    }

private:
    command::Runtime& runtime_;
    PostgresService service_;
    std::string name_;
    postgres::SharedConnection admin_;
};

}  // namespace sorvel::testing
