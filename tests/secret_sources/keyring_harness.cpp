/*
 * Runs child programs for the tests and collects what they print. The driver calls and keyring
 * helpers all go through run_program, which starts the child, feeds its input, drains its output
 * and returns that output with the exit status. A prefix from make_install_prefix must exist
 * before drive can run the driver copied into it, and that driver has to print one JSON value.
 * Most failures are recorded as test failures without stopping the caller.
 */
#include "keyring_harness.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "support/services.hpp"

namespace sorvel::testing {

namespace fs = std::filesystem;

std::string test_bus_address() {
    auto values = service_environment("secret-service");
    return values ? (*values)["DBUS_SESSION_BUS_ADDRESS"] : std::string();
}

ProgramRun run_program(const std::vector<std::string>& arguments, const std::string& input,
                       const std::vector<std::string>& environment, const std::string& bus) {
    std::vector<std::string> full{"PATH=/usr/bin:/bin",
                                  "DBUS_SESSION_BUS_ADDRESS=" + (bus.empty() ? test_bus_address() : bus)};
    full.insert(full.end(), environment.begin(), environment.end());
    auto child = platform::spawn_child(arguments.front(), arguments, full);
    if (!child) {
        ADD_FAILURE() << "cannot start " << arguments.front();
        return {};
    }
    ProgramRun run;
    // Drained on its own thread while the input is written: a child that fills its output pipe
    // before reading all its input would otherwise block, and write_all with it. The cap is 64 <<
    // 20, or 67,108,864 bytes.
    std::thread reader([&] { run.output = platform::read_capped(child->output.get(), 64 << 20).value_or(""); });
    platform::write_all(child->input.get(), input);
    // Ends the child's input; a program that reads to end of file, such as cat, would otherwise
    // never exit and waitpid would hang.
    child->input.reset();
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    reader.join();
    // A child killed by a signal has no exit code and reports -1, which no normal exit (0 to 255)
    // can equal.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

InstallPrefix make_install_prefix(const std::string& name) {
    const fs::path root = fs::temp_directory_path() / ("sorvel-prefix-" + name + "-" + std::to_string(::getpid()));
    // copy_file throws when its target exists, so leftovers under a reused process id must go
    // first.
    fs::remove_all(root);
    InstallPrefix prefix{root};
    fs::create_directories(prefix.sorvel().parent_path());
    fs::create_directories(prefix.broker().parent_path());
    fs::copy_file(SORVEL_BROKER_DRIVER, prefix.sorvel());
    fs::copy_file(SORVEL_BROKER_PROGRAM, prefix.broker());
    ::chmod(prefix.sorvel().c_str(), 0755);
    ::chmod(prefix.broker().c_str(), 0755);
    return prefix;
}

nlohmann::json drive(const InstallPrefix& prefix, const std::vector<std::string>& arguments, const std::string& bus) {
    std::vector<std::string> full{prefix.sorvel().string()};
    full.insert(full.end(), arguments.begin(), arguments.end());
    const auto run = run_program(full, {}, {}, bus);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    auto answer = nlohmann::json::parse(run.output, nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << run.output;
    return answer;
}

std::optional<std::string> keyring_lookup(const std::string& account) {
    const auto run = run_program({"/usr/bin/secret-tool", "lookup", "service", credential_service, "account", account});
    if (run.exit_status != 0) return std::nullopt;
    return run.output;
}

void keyring_store(const std::string& account, const std::string& value) {
    const auto run = run_program(
        {"/usr/bin/secret-tool", "store", "--label=test", "service", credential_service, "account", account}, value);
    ASSERT_EQ(run.exit_status, 0);
}

// The shell gets the tool's path as $0 and the rest as "$@", so the quotes and brackets in an
// account need no escaping.
std::vector<std::string> keyring_attributes(const std::string& account) {
    // secret-tool shows the attributes on its standard error.
    const auto run = run_program({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", "/usr/bin/secret-tool", "search",
                                  "--all", "service", credential_service, "account", account});
    std::vector<std::string> lines;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("attribute.") || line.starts_with("label")) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace sorvel::testing
