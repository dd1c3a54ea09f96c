#pragma once

// Helpers of the keyring tests: a throw-away install prefix whose
// bin/sorvel is the test driver, and runs of programs on the test
// Secret Service's bus.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvel::testing {

inline constexpr const char* credential_service = "local.sorvel.postgres.sorvel.credentials.v1";

struct ProgramRun {
    std::string output;
    int exit_status = -1;
};

// Runs `arguments` (program first) with only PATH, the test bus (or `bus`)
// and `environment` in its environment, `input` on its standard input.
ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& input = {},
                       const std::vector<std::string>& environment = {}, const std::string& bus = {});

// The test Secret Service's bus address; empty when it is not running.
std::string test_bus_address();

// <root>/bin/sorvel (the driver) and <root>/libexec/sorvel/sorvel-credentials
// (a copy of the built broker), both 0755.
struct InstallPrefix {
    std::filesystem::path root;
    std::filesystem::path sorvel() const { return root / "bin" / "sorvel"; }
    std::filesystem::path broker() const { return root / "libexec" / "sorvel" / "sorvel-credentials"; }
};
InstallPrefix make_install_prefix(const std::string& name);

// One driver run from the prefix; its JSON answer.
nlohmann::json drive(const InstallPrefix& prefix, const std::vector<std::string>& arguments, const std::string& bus = {});

// secret-tool's view of the item (service, account): its value, or nothing.
std::optional<std::string> keyring_lookup(const std::string& account);
void keyring_store(const std::string& account, const std::string& value);
// The label and attribute lines secret-tool shows for the item (the
// keyring's own item type, xdg:schema, is not among them).
std::vector<std::string> keyring_attributes(const std::string& account);

}  // namespace sorvel::testing
