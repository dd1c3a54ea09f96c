#pragma once

// The PostgreSQL server a benchmark runs against: the one named by
// SORVEL_BENCH_PG_ENV (an env file of the test fixture), or a throw-away
// cluster started with the fixture's script and stopped when this goes (and
// by bench/run, whatever happens to the benchmark). Another test service
// (sshd) is started and stopped the same way.

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "model/connection.hpp"
#include "support/services.hpp"

extern char** environ;

namespace sorvel::benchmarks {

class BenchCluster {
public:
    explicit BenchCluster(const std::string& name, std::string service = "postgres") : service_(std::move(service)) {
        const char* env = service_ == "postgres" ? std::getenv("SORVEL_BENCH_PG_ENV") : nullptr;
        if (env) {
            environment_file_ = env;
            settings_ = testing::read_environment_file(env);
            ready_ = true;
            return;
        }
        // Under bench/run the cluster lives among the run's services, which
        // the run stops however this program ends.
        const char* services = std::getenv("SORVEL_TEST_SERVICES");
        state_dir_ = ((services ? std::filesystem::path(services) : std::filesystem::temp_directory_path()) / name).string();
        ready_ = run_script("start") == 0;
        environment_file_ = state_dir_ + "/" + service_ + ".env";
        if (ready_) settings_ = testing::read_environment_file(environment_file_);
    }
    ~BenchCluster() {
        if (!state_dir_.empty()) run_script("stop");
    }
    BenchCluster(const BenchCluster&) = delete;
    BenchCluster& operator=(const BenchCluster&) = delete;

    bool ready() const { return ready_; }
    const std::map<std::string, std::string>& settings() const { return settings_; }
    // What a child benchmark process gets as SORVEL_BENCH_PG_ENV to use the same cluster.
    const std::string& environment_file() const { return environment_file_; }
    // The settings of a plain (no TLS) connection to the cluster.
    model::ConnectionConfig config() const {
        model::ConnectionConfig c;
        c.host = settings_.at("SORVEL_TEST_PG_HOST");
        c.port = static_cast<std::uint16_t>(std::stoi(settings_.at("SORVEL_TEST_PG_PORT")));
        c.user = settings_.at("SORVEL_TEST_PG_USER");
        c.password = settings_.at("SORVEL_TEST_PG_PASSWORD");
        c.database = settings_.at("SORVEL_TEST_PG_DATABASE");
        c.tls = model::TlsMode::disable;
        return c;
    }

private:
    int run_script(const std::string& action) const {
        const std::string script = std::string(SORVEL_SOURCE_DIR) + "/scripts/test-services/" + service_;
        std::string action_text = action;
        std::string state = state_dir_;
        char* argv[] = {const_cast<char*>(script.c_str()), action_text.data(), state.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string service_;
    std::string state_dir_;
    std::string environment_file_;
    std::map<std::string, std::string> settings_;
    bool ready_ = false;
};

}  // namespace sorvel::benchmarks
