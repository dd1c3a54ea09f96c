#pragma once

// What the SSH suites share: the sshd service's settings, the runtime, and the
// real OpenSSH and PuTTY programs they compare against.

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "database/database_test_support.hpp"
#include "model/connection.hpp"
#include "platform/child_process.hpp"
#include "support/services.hpp"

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

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

}  // namespace sorvel::testing
