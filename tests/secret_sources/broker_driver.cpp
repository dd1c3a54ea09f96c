// Test and benchmark driver for the keyring path. It is never installed:
// the keyring tests copy it to <prefix>/bin/sorvel beside a copy of the
// broker, so that the broker sees the parent it accepts, and drive one
// operation of the real broker client or credential store per run.
//
//   invoke <read|write|delete> <service> <account> [<data file>]
//   load <project> <profile> <config json>
//   save <project> <profile> <config json> <secrets json>
//   raw <request file> [<broker>] the broker's own answer to a raw request
//                                 (by default the broker of this prefix)
//   bench-read <runs>             median of <runs> reads of one item
//   bench-remove <items>          reads and deletes of <items> items
//
// Answers one JSON object on standard output.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../support/files.hpp"
#include "platform/child_process.hpp"
#include "platform/code_identity.hpp"
#include "secret_sources/broker_client.hpp"
#include "secret_sources/credential_identity.hpp"
#include "secret_sources/credential_store.hpp"

namespace {

using nlohmann::json;
using namespace sorvel;
using namespace sorvel::secret_sources;

constexpr const char* identifier = "local.sorvel.postgres";

// {"host", "port", "database", "user", "ssh": {"host", "port", "user",
// "auth", "key"}, "passwordFrom": "<variable>"}
model::ConnectionConfig read_config(const std::string& text) {
    const auto value = json::parse(text);
    model::ConnectionConfig config;
    config.host = value.value("host", "");
    config.port = value.value("port", std::uint16_t{5432});
    config.database = value.value("database", "");
    config.user = value.value("user", "");
    if (value.contains("ssh")) {
        const auto& ssh = value["ssh"];
        model::SshConfig settings;
        settings.enabled = true;
        settings.host = ssh.value("host", "");
        settings.port = ssh.value("port", std::uint16_t{22});
        settings.user = ssh.value("user", "");
        const auto auth = ssh.value("auth", "agent");
        settings.auth = auth == "key" ? model::SshAuthMethod::key
                        : auth == "password" ? model::SshAuthMethod::password
                                             : model::SshAuthMethod::agent;
        if (ssh.contains("key")) settings.private_key = ssh["key"].get<std::string>();
        config.ssh = settings;
    }
    if (value.contains("passwordFrom")) {
        config.credential_sources = model::CredentialSources{
            model::EnvironmentSource{value["passwordFrom"].get<std::string>()}, std::nullopt, std::nullopt};
    }
    return config;
}

json result_json(const BrokerResult& result) {
    if (!result) return {{"error", result.error()}};
    if (!*result) return {{"none", true}};
    return {{"value", **result}, {"size", (*result)->size()}};
}

BrokerOperation operation_of(const std::string& name) {
    if (name == "write") return BrokerOperation::write;
    if (name == "delete") return BrokerOperation::remove;
    return BrokerOperation::read;
}

std::vector<std::string> bus_environment() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus ? std::vector<std::string>{std::string("DBUS_SESSION_BUS_ADDRESS=") + bus} : std::vector<std::string>{};
}

// Runs a broker with `request` as its whole input.
json raw(const std::string& request, std::string broker) {
    if (broker.empty()) {
        const auto self = platform::process_executable(::getpid());
        broker = platform::broker_path_in(*platform::application_prefix(*self)).string();
    }
    auto child = platform::spawn_child(broker, {broker}, bus_environment());
    if (!child) return {{"error", "spawn"}};
    std::string output;
    std::thread reader([&] { output = platform::read_capped(child->output.get(), 64 << 20).value_or(""); });
    platform::write_all(child->input.get(), request);
    child->input.reset();
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    reader.join();
    return {{"stdout", output}, {"exit", WIFEXITED(status) ? WEXITSTATUS(status) : -1}};
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

json bench_read(int runs) {
    const auto identity = *credential_identity(identifier, "bench", "read");
    const auto written = invoke_credentials_broker(BrokerOperation::write, identity.service, identity.account,
                                                   std::string(200, 'x'));
    if (!written) return {{"error", written.error()}};
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto read = invoke_credentials_broker(BrokerOperation::read, identity.service, identity.account);
        times.push_back(milliseconds_since(start));
        if (!read || !*read) return {{"error", read ? "missing" : read.error()}};
    }
    invoke_credentials_broker(BrokerOperation::remove, identity.service, identity.account);
    std::sort(times.begin(), times.end());
    return {{"runs", runs}, {"median_ms", times[times.size() / 2]}, {"min_ms", times.front()}, {"max_ms", times.back()}};
}

// What removing a project costs: a read of every item (kept to restore on
// failure), then a delete of every item.
json bench_remove(int items) {
    std::vector<CredentialIdentity> identities;
    for (int i = 0; i < items; ++i) {
        identities.push_back(*credential_identity(identifier, "bench-project", "source-" + std::to_string(i)));
        const auto written = invoke_credentials_broker(BrokerOperation::write, identities.back().service,
                                                       identities.back().account, std::string(300, 's'));
        if (!written) return {{"error", written.error()}};
    }
    const auto start = std::chrono::steady_clock::now();
    for (const auto& identity : identities) {
        const auto read = invoke_credentials_broker(BrokerOperation::read, identity.service, identity.account);
        if (!read || !*read) return {{"error", read ? "missing" : read.error()}};
    }
    const double reads = milliseconds_since(start);
    for (const auto& identity : identities) {
        const auto removed = invoke_credentials_broker(BrokerOperation::remove, identity.service, identity.account);
        if (!removed) return {{"error", removed.error()}};
    }
    const double total = milliseconds_since(start);
    return {{"items", items}, {"reads_ms", reads}, {"deletes_ms", total - reads}, {"total_ms", total}};
}

json run(const std::vector<std::string>& args) {
    const auto& mode = args.at(0);
    if (mode == "invoke") {
        std::optional<std::string> data;
        if (args.size() > 4) data = sorvel::testing::read_file(args[4]);
        return result_json(invoke_credentials_broker(operation_of(args.at(1)), args.at(2), args.at(3), data));
    }
    if (mode == "load") {
        auto secrets = load_stored_credentials(identifier, args.at(1), args.at(2), read_config(args.at(3)));
        if (!secrets) return {{"error", secrets.error()}};
        return {{"secrets", credential_secrets_json(*secrets)}};
    }
    if (mode == "save") {
        const auto secrets = read_credential_secrets(json::parse(args.at(4)));
        if (!secrets) return {{"error", secrets.error()}};
        auto saved = save_stored_credentials(identifier, args.at(1), args.at(2), read_config(args.at(3)), *secrets);
        if (!saved) return {{"error", saved.error()}};
        return {{"saved", true}};
    }
    if (mode == "raw") return raw(sorvel::testing::read_file(args.at(1)), args.size() > 2 ? args[2] : std::string());
    if (mode == "bench-read") return bench_read(std::stoi(args.at(1)));
    if (mode == "bench-remove") return bench_remove(std::stoi(args.at(1)));
    return {{"error", "unknown mode"}};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 2;
    std::cout << run(args).dump(-1, ' ', false, json::error_handler_t::replace);
    return 0;
}
