#pragma once

// What the SSH suites share: the sshd service's settings, the runtime, and the
// real OpenSSH and PuTTY programs they compare against.

#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database_test_support.hpp"
#include "model/connection.hpp"
#include "platform/child_process.hpp"
#include "platform/file_descriptor.hpp"
#include "support/files.hpp"
#include "support/services.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::testing {

struct SshService {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;  // empty when the server could not offer password logins
    std::string passphrase;
    std::string keys;      // folder of client keys, all authorised but "id_unauthorised"
    std::string host_key;  // the server's public host key file
    std::string agent_socket;
    std::string crowded_agent_socket;
    int crowd_size = 0;
    int crowd_authorised = 0;
    std::string log;
};

inline std::optional<SshService> ssh_service() {
    auto values = service_environment("sshd");
    if (!values) return std::nullopt;
    auto& v = *values;
    return SshService{v["SORVEL_TEST_SSH_HOST"],
                      static_cast<std::uint16_t>(std::stoi(v["SORVEL_TEST_SSH_PORT"])),
                      v["SORVEL_TEST_SSH_USER"],
                      v["SORVEL_TEST_SSH_PASSWORD"],
                      v["SORVEL_TEST_SSH_PASSPHRASE"],
                      v["SORVEL_TEST_SSH_KEYS"],
                      v["SORVEL_TEST_SSH_HOST_KEY"],
                      v["SORVEL_TEST_SSH_AGENT_SOCK"],
                      v["SORVEL_TEST_SSH_CROWDED_AGENT_SOCK"],
                      std::stoi(v["SORVEL_TEST_SSH_CROWD_SIZE"]),
                      std::stoi(v["SORVEL_TEST_SSH_CROWD_AUTHORISED"]),
                      v["SORVEL_TEST_SSH_LOG"]};
}

struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs a program (argv[0] an absolute path) to its end; its standard output.
inline ProgramRun run_program(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {"PATH=/usr/bin:/bin"}) {
    auto child = platform::spawn_child(arguments.front(), arguments, environment);
    if (!child) return {};
    child->input.reset();
    auto output = platform::read_capped(child->output.get(), 1 << 20);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output ? *output : std::string()};
}

// The fingerprint `ssh-keygen -lf` prints for a public key file.
inline std::string keygen_fingerprint(const std::string& public_key_file) {
    std::istringstream words(run_program({"/usr/bin/ssh-keygen", "-lf", public_key_file}).output);
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
}

inline model::SshConfig ssh_config(const SshService& service, model::SshAuthMethod method) {
    model::SshConfig config;
    config.enabled = true;
    config.host = service.host;
    config.port = service.port;
    config.user = service.user;
    config.auth = method;
    return config;
}

// The SSH and PostgreSQL services, with a known_hosts file that lists the SSH server.
class SshServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto ssh = ssh_service();
        auto postgres = postgres_service();
        ASSERT_TRUE(ssh && postgres) << "the sshd and postgres services must be running";
        service = *ssh;
        database = *postgres;
        known_hosts = (home / "known_hosts").string();
        std::ofstream(known_hosts) << "[" << service.host << "]:" << service.port << " " << read_file(service.host_key);
    }
    std::string psql() const { return service_environment("postgres")->at("SORVEL_TEST_PG_BIN") + "/psql"; }

    SshService service;
    PostgresService database;
    TempDir home;
    std::string known_hosts;
};

// PostgreSQL answers an SSLRequest with one byte, 'S' here: 0 means the
// connection was closed before it reached the server.
inline char ask_for_tls(const platform::FileDescriptor& socket) {
    constexpr char ssl_request[8] = {0, 0, 0, 8, 0x04, static_cast<char>(0xD2), 0x16, 0x2F};
    timeval limit{30, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(socket.get(), ssl_request, sizeof ssl_request, MSG_NOSIGNAL);
    char answer = 0;
    return ::recv(socket.get(), &answer, 1, 0) == 1 ? answer : 0;
}

}  // namespace sorvel::testing
