// The broker and its client against a real Secret Service (gnome-keyring on
// a private bus). Round trips run from a throw-away install prefix whose
// bin/sorvel is the test driver, the parent the broker accepts.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "keyring_harness.hpp"
#include "support/files.hpp"
#include "support/services.hpp"

namespace sorvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* not_matching = "The Sorvel credential broker does not match this signed build. Reinstall Sorvel.";
// Expected both on a bus without the service and with no bus address at all; the broker's raw
// status behind the first case is -25291.
constexpr const char* no_keyring_service =
    "No system keyring is running (no Secret Service on this session's bus). Start one, such as gnome-keyring, then "
    "retry.";
// The broker asks the service to unlock; with no one to answer its prompt the unlock is dismissed.
constexpr const char* locked_keyring =
    "System keyring access failed (status -128). Unlock your login keyring and allow Sorvel Credentials access, "
    "then retry.";

// A session bus of the test's own with nothing activatable on it: no Secret Service answers unless one is started.
constexpr const char* empty_bus_config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The tests share one install prefix and, unless they start a bus of their own, one keyring. They
// stay apart by using a different account each, so a new test needs an account of its own. A test
// that alters the prefix has to put it back, because later tests run the same driver and broker.
class Keyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(test_bus_address().empty()) << "the secret-service fixture is not running";
        prefix_ = make_install_prefix("keyring");
    }
    static void TearDownTestSuite() { fs::remove_all(prefix_.root); }

    static std::string write_file(const std::string& name, const std::string& bytes) {
        const auto path = prefix_.root / name;
        testing::write_file(path, bytes);
        return path.string();
    }

    // The value travels in a file whose path is the last argument, since a value near 2 MiB is
    // larger than Linux accepts as a single argument. Without data that argument is left out. The
    // file is named "data" in each call, so calls must follow one another, not overlap.
    static json invoke(const std::string& operation, const std::string& account, const std::string* data = nullptr) {
        std::vector<std::string> args{"invoke", operation, credential_service, account};
        if (data) args.push_back(write_file("data", *data));
        return drive(prefix_, args);
    }

    // The broker's own answer to a raw request, from a verified parent.
    static json raw(const std::string& request) { return drive(prefix_, {"raw", write_file("request", request)}); }

    static InstallPrefix prefix_;
};

InstallPrefix Keyring::prefix_;

TEST_F(Keyring, BrokerRefusesAParentThatIsNotSorvelWithoutReadingItsInput) {
    const std::string account = R"(["p","shell"])";
    // A stored item gives the refused delete something to destroy; the lookup at the end shows
    // that it survived.
    keyring_store(account, "kept");
    const std::string request =
        json{{"operation", "delete"}, {"service", credential_service}, {"account", account}}.dump();
    // From a shell: whatever the broker leaves unread, cat passes on.
    const auto from_shell = run_program(
        {"/bin/sh", "-c", "\"$0\"; status=$?; /bin/cat; exit $status", prefix_.broker().string()}, request);
    // The broker and cat share one standard input, so the output is the refusal followed by
    // whatever was still unread. Getting the complete request back shows that the broker consumed
    // none of it. The script saves the broker's status first, because cat would replace it in $?.
    EXPECT_EQ(from_shell.output, R"({"status":-25293})" + request);
    EXPECT_EQ(from_shell.exit_status, 1);
    // From this test program, and the build tree's broker from the build tree.
    for (const auto& broker : {prefix_.broker().string(), std::string(SORVEL_BROKER_PROGRAM)}) {
        const auto direct = run_program({broker}, request);
        EXPECT_EQ(direct.output, R"({"status":-25293})");
        EXPECT_EQ(direct.exit_status, 1);
    }
    EXPECT_EQ(keyring_lookup(account), "kept");
}

TEST_F(Keyring, TheBrokerServesOnlyAnUntouchedSorvelOfItsOwnPrefix) {
    const std::string account = R"(["p","parent"])";
    const std::string read =
        json{{"operation", "read"}, {"service", credential_service}, {"account", account}}.dump();
    const std::string request_file = write_file("parent-request", read);
    // The driver reports the broker's output and exit status unchanged. Reading an account that
    // was never stored separates the two outcomes: an accepted parent gets -25300 with exit status
    // 0, a refused one gets -25293 with exit status 1.
    const json refused{{"stdout", R"({"status":-25293})"}, {"exit", 1}};
    const json not_found{{"stdout", R"({"status":-25300})"}, {"exit", 0}};
    // Builds the wrapper, the driver, "raw", the request file and the broker path, in that order.
    // A wrapper therefore becomes the program that is started, with the driver as its child.
    const auto raw_from = [&](const InstallPrefix& parent, const std::vector<std::string>& wrapper = {},
                              const std::vector<std::string>& environment = {}, const std::string& broker = {}) {
        std::vector<std::string> arguments = wrapper;
        for (const auto& part : {parent.sorvel().string(), std::string("raw"), request_file, broker}) {
            arguments.push_back(part);
        }
        // The loop pushes the broker even when it is empty; removing it here keeps the driver from
        // receiving an empty path as an argument.
        if (broker.empty()) arguments.pop_back();
        return json::parse(run_program(arguments, {}, environment).output, nullptr, false);
    };
    EXPECT_EQ(raw_from(prefix_), not_found);
    // The broker of another prefix, or of the build tree.
    const auto other = make_install_prefix("other");
    // Both prefixes hold copies of the same two files, so only the location differs between this
    // call and the accepted one above.
    EXPECT_EQ(raw_from(prefix_, {}, {}, other.broker().string()), refused);
    EXPECT_EQ(raw_from(prefix_, {}, {}, SORVEL_BROKER_PROGRAM), refused);
    // Started with a loader variable that injects code.
    EXPECT_EQ(raw_from(prefix_, {}, {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libm.so.6"}), refused);
    // Traced by a debugger-like parent.
    if (fs::exists("/usr/bin/strace")) {
        // The option -o /dev/null discards strace's own trace, leaving the driver's JSON to be
        // parsed.
        EXPECT_EQ(raw_from(prefix_, {"/usr/bin/strace", "-o", "/dev/null"}), refused);
    }
    // A Sorvel executable that others may rewrite.
    fs::permissions(other.sorvel(), fs::perms(0775));
    EXPECT_EQ(raw_from(other), refused);
    fs::remove_all(other.root);
}

// The broker refuses a Sorvel started with a code-injecting loader variable
// or under a debugger; the application says which, not "unlock your keyring".
TEST_F(Keyring, ARefusedParentIsToldWhatWasRefused) {
    const std::vector<std::string> read{prefix_.sorvel().string(), "invoke", "read", credential_service,
                                        R"(["p","why"])"};
    // The wrapper is taken by value because the driver's command line is appended to it; an empty
    // wrapper runs the driver directly.
    const auto answer = [&](std::vector<std::string> wrapper, const std::vector<std::string>& environment) {
        wrapper.insert(wrapper.end(), read.begin(), read.end());
        return json::parse(run_program(wrapper, {}, environment).output, nullptr, false);
    };
    // Each variable is set alone, and the sentence must name the one that was set, while its
    // advice mentions both. The library loaded is the plain math library, so its presence is the
    // only thing that differs from a normal start.
    for (const char* variable : {"LD_PRELOAD", "LD_AUDIT"}) {
        EXPECT_EQ(answer({}, {std::string(variable) + "=/usr/lib/x86_64-linux-gnu/libm.so.6"}),
                  json({{"error", std::string("The keyring broker refused Sorvel because it was started with ") + variable +
                                      ", which can load other code into it. Start Sorvel without LD_PRELOAD and "
                                      "LD_AUDIT, then retry."}}));
    }
    // Here strace is required: without it the test fails, where the parent test above merely
    // leaves its tracing case out.
    ASSERT_TRUE(fs::exists("/usr/bin/strace"));
    EXPECT_EQ(answer({"/usr/bin/strace", "-o", "/dev/null"}, {}),
              json({{"error", "The keyring broker refused Sorvel because a debugger or tracer is attached to it. Start "
                              "Sorvel without a debugger, then retry."}}));
    // The same read without a wrapper or loader variable succeeds and finds no item, so the
    // refusals above came from how the driver was started and not from the request.
    EXPECT_EQ(answer({}, {}), json({{"none", true}}));
}

TEST_F(Keyring, WriteReadAndDeleteRoundTripThroughTheSecretService) {
    const std::string account = R"(["p","s"])";
    // The check mark takes three bytes in UTF-8, so a value that was cut or re-encoded on its way
    // would not compare equal.
    const std::string secret = "s3cret \xE2\x9C\x93 value";
    EXPECT_EQ(invoke("write", account, &secret), json({{"none", true}}));
    // Read back with secret-tool instead of the broker, so a mistake made alike in the broker's
    // write and read could not hide.
    EXPECT_EQ(keyring_lookup(account), secret);
    // The item carries the two attributes and nothing else.
    EXPECT_EQ(keyring_attributes(account),
              (std::vector<std::string>{std::string("label = ") + credential_service,
                                        std::string("attribute.account = ") + account,
                                        std::string("attribute.service = ") + credential_service}));
    // The answer to a read also has a "size" member, so only the value is compared here.
    EXPECT_EQ(invoke("read", account)["value"], secret);

    const std::string replaced = "second";
    // The second write uses the same account and has to replace the item; the read after it must
    // return the new value.
    EXPECT_EQ(invoke("write", account, &replaced), json({{"none", true}}));
    EXPECT_EQ(invoke("read", account)["value"], replaced);

    EXPECT_EQ(invoke("delete", account), json({{"none", true}}));
    EXPECT_EQ(keyring_lookup(account), std::nullopt);
    // A missing item is not an error: reading it and deleting it again both answer "none".
    EXPECT_EQ(invoke("read", account), json({{"none", true}}));
    EXPECT_EQ(invoke("delete", account), json({{"none", true}}));
}

TEST_F(Keyring, ABrokerThatIsNotTheCarriedCopyIsNeverStarted) {
    const std::string account = R"(["p","tampered"])";
    const std::string secret = "never";
    // The real broker is moved aside and not deleted, because the symbolic link below points to it
    // and the shared prefix needs it back at the end.
    const auto original = prefix_.broker().string() + ".original";
    fs::rename(prefix_.broker(), original);
    const std::string bytes = read_file(original);
    const auto install = [&](const std::string& content) {
        fs::remove(prefix_.broker());
        testing::write_file(prefix_.broker(), content);
        fs::permissions(prefix_.broker(), fs::perms(0755));
    };
    // One byte changed.
    std::string flipped = bytes;
    // Flips the lowest bit of the middle byte, for example 0x41 to 0x40. The size stays the same,
    // so only a look at the contents can tell the file apart.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    install(flipped);
    EXPECT_EQ(invoke("write", account, &secret), json({{"error", not_matching}}));
    // A program of the same size that would leave a mark if it ran.
    const auto mark = prefix_.root / "started";
    // The second line of the script creates the mark file. The last "#" opens a comment, and the
    // resize extends it with more "#" up to the broker's exact size, so the script stays valid for
    // the shell and its length gives nothing away.
    std::string script = "#!/bin/sh\n: > " + mark.string() + "\n#";
    script.resize(bytes.size(), '#');
    install(script);
    EXPECT_EQ(invoke("write", account, &secret), json({{"error", not_matching}}));
    // The error text alone would not prove that the program stayed unstarted; the missing mark
    // does.
    EXPECT_FALSE(fs::exists(mark));
    // A symbolic link to an identical copy.
    fs::remove(prefix_.broker());
    // The link leads to the untouched bytes, yet it is refused with the same sentence: matching
    // contents do not suffice when the broker's path is a link.
    fs::create_symlink(original, prefix_.broker());
    EXPECT_EQ(invoke("write", account, &secret), json({{"error", not_matching}}));
    // Missing.
    fs::remove(prefix_.broker());
    EXPECT_EQ(invoke("read", account),
              json({{"error", "The signed Sorvel credential broker is missing. Reinstall Sorvel."}}));

    // Puts the real broker back for the tests that follow. The lookup shows that none of the three
    // writes above stored anything, and the read shows that the restored broker is served again.
    fs::rename(original, prefix_.broker());
    EXPECT_EQ(keyring_lookup(account), std::nullopt);
    EXPECT_EQ(invoke("read", account), json({{"none", true}}));
}

TEST_F(Keyring, TheBrokerRefusesRequestsOutsideItsLimitsBeforeTouchingTheKeyring) {
    const std::string account = R"(["p","limits"])";
    // Starts from a write that lacks only its data and lets the extra members add to it or
    // override it. For example, {"operation": "Read"} changes the operation and leaves service and
    // account as they were.
    const auto request = [&](json extra = json::object()) {
        json value{{"operation", "write"}, {"service", credential_service}, {"account", account}};
        value.update(extra);
        return value.dump();
    };
    // A write of `size` bytes 'a', written directly: a JSON value per byte
    // would cost more than the broker's whole run.
    const auto write_of = [&](std::size_t size) {
        // Replaces the final brace with a comma and appends the array as text. For a size of 2 the
        // end reads ,"data":[97,97]}, where 97 is the code of 'a'.
        std::string text = request();
        text.back() = ',';  // the closing brace
        text += R"("data":[)";
        for (std::size_t i = 0; i < size; ++i) text += i == 0 ? "97" : ",97";
        return text + "]}";
    };
    const json refused{{"stdout", R"({"status":-50})"}, {"exit", 1}};
    // This is 2 * 1024 * 1024. Written as "97," each byte takes three characters, so the largest
    // write is about 6 MiB of request text, well below the 12 MiB wire limit; the case one byte
    // over is therefore refused for its data and not for the length of the request.
    constexpr std::size_t maximum_data = 2'097'152;
    struct Case {
        const char* what;
        std::string request;
    };
    // The cases mostly take an otherwise acceptable request and spoil one thing. The long account
    // text puts 8,200 spaces between two short elements, giving 5 + 8,200 + 4 = 8,209 bytes, so
    // the whole text passes 8,192 while its elements stay small. The repeated member is spelled
    // out as text because a json object cannot hold the same key twice.
    const std::vector<Case> cases{
        {"data one byte over 2 MiB", write_of(maximum_data + 1)},
        {"a member named label", request({{"data", {1}}, {"label", "x"}})},
        {"write without data", request()},
        {"read with data", request({{"operation", "read"}, {"data", json::array()}})},
        {"Read with a capital letter", request({{"operation", "Read"}})},
        {"a byte of 256", request({{"data", {256}}})},
        {"a byte of -1", request({{"data", {-1}}})},
        {"a fractional byte", request({{"data", {1.5}}})},
        {"service in other letter case", request({{"data", {1}}, {"service", "LOCAL.sorvel.postgres.sorvel.credentials.v1"}})},
        {"account with U+200B", request({{"data", {1}}, {"account", "[\"p\",\"a\xE2\x80\x8B\"]"}})},
        {"account with a tab", request({{"data", {1}}, {"account", "[\"p\",\"a\\tb\"]"}})},
        {"account of three elements", request({{"data", {1}}, {"account", R"(["p","q","r"])"}})},
        {"account text over 8 KiB", request({{"data", {1}}, {"account", "[\"p\"," + std::string(8'200, ' ') + "\"d\"]"}})},
        {"account element of 513 bytes",
         request({{"data", {1}}, {"account", json::array({"p", std::string(513, 'e')}).dump()}})},
        {"a repeated member", R"({"operation":"read","operation":"write","service":")" +
                                  std::string(credential_service) + R"(","account":")" + "[\\\"p\\\",\\\"limits\\\"]" +
                                  R"(","data":[1]})"},
        {"not JSON", "{"},
    };
    for (const auto& c : cases) EXPECT_EQ(raw(c.request), refused) << c.what;
    // Covers the refused writes that name this account: none of them left an item behind.
    EXPECT_EQ(keyring_lookup(account), std::nullopt);

    // The wire limit: 12 MiB of request is read (a missing item reads as not
    // found, exit status 0), one byte more is refused.
    std::string read_request =
        json{{"operation", "read"}, {"service", credential_service}, {"account", account}}.dump();
    // Pads with spaces, which JSON allows after a value, up to exactly 12 * 1024 * 1024 bytes. The
    // request keeps its meaning, so its length is the only thing tested.
    read_request.resize(12'582'912, ' ');
    EXPECT_EQ(raw(read_request), json({{"stdout", R"({"status":-25300})"}, {"exit", 0}}));
    read_request += ' ';
    EXPECT_EQ(raw(read_request), refused);

    // Exactly 2 MiB of data is stored and read back.
    EXPECT_EQ(raw(write_of(maximum_data)), json({{"stdout", R"({"status":0})"}, {"exit", 0}}));
    EXPECT_EQ(keyring_lookup(account), std::string(maximum_data, 'a'));
    EXPECT_EQ(invoke("read", account)["size"], maximum_data);
    // Removes the 2 MiB item so that it does not stay in the keyring the other tests use.
    EXPECT_EQ(invoke("delete", account), json({{"none", true}}));
}

TEST_F(Keyring, TheClientRefusesOversizedValuesBeforeStartingTheBroker) {
    const std::string account = R"(["p","oversized"])";
    // One byte more than the 2,097,152 that the broker accepts.
    const std::string envelope(2'097'153, 'x');
    EXPECT_EQ(invoke("write", account, &envelope),
              json({{"error", "The credential envelope exceeds the secure storage limit."}}));
    // The account contains U+200B, an invisible zero-width space. The answer gives status -50, the
    // same status the broker returns for a malformed request, in the client's general keyring
    // sentence.
    EXPECT_EQ(invoke("read", "[\"p\",\"a\xE2\x80\x8B\"]"),
              json({{"error", "System keyring access failed (status -50). Unlock your login keyring and allow Sorvel "
                              "Credentials access, then retry."}}));
    EXPECT_EQ(keyring_lookup(account), std::nullopt);
}

TEST_F(Keyring, WithoutASecretServiceTheSentenceNamesTheMissingServiceInsteadOfAStatus) {
    const std::string account = R"(["p","nobody"])";
    const std::string secret = "kept nowhere";
    const auto data = write_file("nobody-data", secret);
    const auto conf = write_file("empty-bus.conf", empty_bus_config);
    // dbus-run-session starts a bus from the given configuration, sets its address for the command
    // after "--" and ends the bus when that command exits. This replaces the address run_program
    // put in the environment, so the driver cannot reach the test keyring.
    const auto on_empty_bus = [&](std::vector<std::string> arguments) {
        std::vector<std::string> full{"/usr/bin/dbus-run-session", "--config-file=" + conf, "--", prefix_.sorvel().string()};
        full.insert(full.end(), arguments.begin(), arguments.end());
        const auto run = run_program(full);
        EXPECT_EQ(run.exit_status, 0) << run.output;
        return json::parse(run.output, nullptr, false);
    };
    const json refused{{"error", no_keyring_service}};
    // A bus with no keyring program on it, and no bus at all.
    EXPECT_EQ(on_empty_bus({"invoke", "read", credential_service, account}), refused);
    EXPECT_EQ(on_empty_bus({"invoke", "write", credential_service, account, data}), refused);
    EXPECT_EQ(on_empty_bus({"invoke", "delete", credential_service, account}), refused);
    // run_program sets a bus address in each run, so env -u has to take it out again before the
    // driver starts.
    const auto unset = run_program({"/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", prefix_.sorvel().string(), "invoke",
                                    "read", credential_service, account});
    EXPECT_EQ(json::parse(unset.output, nullptr, false), refused);
    // The broker's own answer: the status the client words as above.
    const std::string read =
        json{{"operation", "read"}, {"service", credential_service}, {"account", account}}.dump();
    const auto raw_run = run_program({"/usr/bin/dbus-run-session", "--config-file=" + conf, "--", prefix_.sorvel().string(),
                                      "raw", write_file("nobody-request", read)});
    EXPECT_EQ(json::parse(raw_run.output, nullptr, false), json({{"stdout", R"({"status":-25291})"}, {"exit", 1}}));
    // Looks on the normal test bus: the write tried on the empty bus must not have ended up in the
    // keyring there.
    EXPECT_EQ(keyring_lookup(account), std::nullopt);
}

TEST_F(Keyring, ALockedKeyringStillAsksToBeUnlocked) {
    // A keyring daemon of this test's own on its own bus, its login keyring created, then locked.
    const std::string account = R"(["p","locked"])";
    const auto data = write_file("locked-data", "never stored");
    const auto conf = write_file("locked-bus.conf", empty_bus_config);
    const auto home = prefix_.root / "locked-home";
    fs::create_directories(home / ".local" / "share");
    fs::create_directories(home / "runtime");
    // Only the owner may enter the directory, mode 0700, as the XDG rules demand of a runtime
    // directory.
    fs::permissions(home / "runtime", fs::perms::owner_all);
    // The script receives the driver as $0 and the service, account and data file as $1 to $3. It
    // waits at most 100 * 0.1 = 10 seconds for the daemon to own its bus name, because locking
    // earlier would find no service. Everything but the driver's output is silenced, so that
    // output is the only JSON to parse. The driver's status is saved before the daemon is stopped,
    // and waiting for the daemon keeps it from outliving the script.
    const std::string script = R"(
        printf 'throw-away' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
        daemon=$!
        for _ in $(seq 1 100); do
          dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
          sleep 0.1
        done
        dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
          org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
        "$0" invoke write "$1" "$2" "$3"
        status=$?
        kill $daemon
        wait $daemon
        exit $status)";
    // HOME and the two XDG directories point into the prefix, so the daemon creates its login
    // keyring there and not in the home of whoever runs the tests.
    const auto run = run_program({"/usr/bin/dbus-run-session", "--config-file=" + conf, "--", "/bin/sh", "-c", script,
                                  prefix_.sorvel().string(), credential_service, account, data},
                                 {}, {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                                      "XDG_RUNTIME_DIR=" + (home / "runtime").string()});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(json::parse(run.output, nullptr, false), json({{"error", locked_keyring}})) << run.output;
}

TEST_F(Keyring, StoredSecretsFollowTheTargetTheyWereSavedFor) {
    const std::string config = R"({"host":"db.example.com","port":5432,"database":"app","user":"alice"})";
    const std::string secrets = R"({"password":"pw","sshPassword":"","sshPassphrase":""})";
    ASSERT_EQ(drive(prefix_, {"save", "p", "target", config, secrets}), json({{"saved", true}}));
    ASSERT_TRUE(keyring_lookup(R"(["p","target"])").has_value());

    // Returns the released password, or the whole answer as text when it has no secrets, so that a
    // failed comparison prints the driver's error instead of an empty string.
    const auto password_for = [&](const std::string& other) {
        auto answer = drive(prefix_, {"load", "p", "target", other});
        return answer.contains("secrets") ? answer["secrets"]["password"].get<std::string>() : answer.dump();
    };
    // Surrounding spaces and letter case in the host do not make a different target. Another port
    // or user does, and the load then yields an empty password and not an error.
    EXPECT_EQ(password_for(R"({"host":"  DB.Example.COM ","port":5432,"database":"app","user":"alice"})"), "pw");
    EXPECT_EQ(password_for(R"({"host":"db.example.com","port":5433,"database":"app","user":"alice"})"), "");
    EXPECT_EQ(password_for(R"({"host":"db.example.com","port":5432,"database":"app","user":"bob"})"), "");
    // The target is the same, but the configuration now names another source for the password, so
    // the stored one is withheld.
    EXPECT_EQ(password_for(R"({"host":"db.example.com","port":5432,"database":"app","user":"alice",
                              "passwordFrom":"PGPASSWORD"})"),
              "");

    // 64 KiB is the largest secret; saving three empty secrets deletes the item.
    const std::string largest(65'536, 'k');
    // The secret is 64 * 1024 bytes. With the JSON around it, it still fits in one command-line
    // argument, which Linux usually limits to 128 KiB, so no file is needed.
    const json at_limit{{"password", largest}, {"sshPassword", ""}, {"sshPassphrase", ""}};
    EXPECT_EQ(drive(prefix_, {"save", "p", "target", config, at_limit.dump()}), json({{"saved", true}}));
    EXPECT_EQ(password_for(config), largest);
    const json over_limit{{"password", largest + "k"}, {"sshPassword", ""}, {"sshPassphrase", ""}};
    EXPECT_EQ(drive(prefix_, {"save", "p", "target", config, over_limit.dump()}),
              json({{"error", "A credential exceeds the 64 KiB keyring limit."}}));
    // The refused save must leave the previous entry whole: the password is still the one of
    // 65,536 bytes.
    EXPECT_EQ(password_for(config), largest);
    // The secrets are given here as an array of three empty strings, where the other saves pass an
    // object with named members.
    EXPECT_EQ(drive(prefix_, {"save", "p", "target", config, R"(["","",""])"}), json({{"saved", true}}));
    EXPECT_EQ(keyring_lookup(R"(["p","target"])"), std::nullopt);
    // Loading without a stored item answers with three empty secrets and not with an error.
    EXPECT_EQ(drive(prefix_, {"load", "p", "target", config}),
              json({{"secrets", {{"password", ""}, {"sshPassword", ""}, {"sshPassphrase", ""}}}}));
}

TEST_F(Keyring, SourcedSecretsKeepTheirStoredValueAndNewerEntriesAreReplaced) {
    const std::string config = R"({"host":"db","port":5432,"database":"app","user":"alice"})";
    // Differs from the first configuration only in passwordFrom, so any change in behavior comes
    // from that member.
    const std::string sourced = R"({"host":"db","port":5432,"database":"app","user":"alice","passwordFrom":"PW"})";
    const auto secrets = [](const std::string& password) {
        return json{{"password", password}, {"sshPassword", ""}, {"sshPassphrase", ""}}.dump();
    };
    ASSERT_EQ(drive(prefix_, {"save", "p", "sourced", config, secrets("old")}), json({{"saved", true}}));
    // The password now comes from an environment variable: a new one is not
    // stored, the old one stays, and loading never releases it.
    EXPECT_EQ(drive(prefix_, {"save", "p", "sourced", sourced, secrets("new")}), json({{"saved", true}}));
    EXPECT_EQ(drive(prefix_, {"load", "p", "sourced", sourced})["secrets"]["password"], "");
    // Loading with the configuration that has no passwordFrom releases the stored password again,
    // which shows that the save in between kept "old" and dropped "new".
    EXPECT_EQ(drive(prefix_, {"load", "p", "sourced", config})["secrets"]["password"], "old");

    // An entry of a later version is reported when loading, replaced when saving.
    const std::string account = R"(["p","sourced"])";
    // Relies on the saves above having left an item. Only the version is changed, so the rest of
    // the entry remains well formed.
    auto newer = json::parse(*keyring_lookup(account));
    newer["version"] = 2;
    const std::string newer_text = newer.dump();
    // Written through invoke, which stores the text as given; a save would build an entry of its
    // own instead.
    ASSERT_EQ(invoke("write", account, &newer_text), json({{"none", true}}));
    EXPECT_EQ(drive(prefix_, {"load", "p", "sourced", config}),
              json({{"error", "Sorvel's saved keyring entry has an unsupported version."}}));
    EXPECT_EQ(drive(prefix_, {"save", "p", "sourced", config, secrets("fresh")}), json({{"saved", true}}));
    EXPECT_EQ(drive(prefix_, {"load", "p", "sourced", config})["secrets"]["password"], "fresh");
    EXPECT_EQ(invoke("delete", account), json({{"none", true}}));
}

// A keyring of its own whose login collection is locked through the Secret
// Service's D-Bus interface. gnome-keyring asks its system prompter
// (gcr-prompter, started on the bus) to show the unlock prompt on the test
// display, where answer_keyring_prompt answers it as a person would.
class LockedKeyring : public ::testing::Test {
protected:
    // Starts a keyring service separate from the one the other tests use, so locking it cannot
    // disturb them. The order matters: the script needs the display for the prompter, and the bus
    // address can be read only from the environment file in state_ after the script has started
    // the service.
    static void SetUpTestSuite() {
        const auto xvfb = service_environment("xvfb");
        ASSERT_TRUE(xvfb) << "the xvfb fixture is not running";
        display_ = xvfb->at("DISPLAY");
        state_ = fs::temp_directory_path() / ("sorvel-locked-keyring-" + std::to_string(::getpid()));
        const auto started = run_program({secret_service_script, "start", state_.string(), display_});
        ASSERT_EQ(started.exit_status, 0) << started.output;
        bus_ = read_environment_file((state_ / "secret-service.env").string()).at("DBUS_SESSION_BUS_ADDRESS");
        prefix_ = make_install_prefix("locked");
    }
    // The service is stopped before its state directory is deleted, because the stop command is
    // given that directory.
    static void TearDownTestSuite() {
        run_program({secret_service_script, "stop", state_.string()});
        fs::remove_all(state_);
        fs::remove_all(prefix_.root);
    }

    // A prompt answered with the password leaves the collection unlocked, so a test has to call
    // this again before each step that should prompt anew.
    static void lock() {
        const auto locked = run_program({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                         "array:objpath:/org/freedesktop/secrets/collection/login"},
                                        {}, {}, bus_);
        ASSERT_EQ(locked.exit_status, 0) << locked.output;
    }

    // Runs `work` while the prompt is answered with the password, or dismissed.
    template <class Work>
    static auto with_prompt(bool answer, Work work) {
        // The work blocks until its prompt is answered, so the answer must come from another
        // thread. It is given the password file in state_, or --dismiss. The script failing means
        // that no prompt was handled, so each use also checks that the work really caused one. The
        // join comes before the return so that this failure is recorded within the same test.
        std::thread person([answer] {
            const auto run = run_program({answer_script, display_, answer ? (state_ / "password").string() : "--dismiss"});
            EXPECT_EQ(run.exit_status, 0) << "no unlock prompt: " << run.output;
        });
        auto result = work();
        person.join();
        return result;
    }

    static json invoke(const std::string& operation, const std::string& account, const std::string* data = nullptr) {
        std::vector<std::string> args{"invoke", operation, credential_service, account};
        if (data) {
            const auto file = prefix_.root / "data";
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the file before the driver reads it.
            std::ofstream(file, std::ios::binary) << *data;
            args.push_back(file.string());
        }
        return drive(prefix_, args, bus_);
    }

    // Does what keyring_lookup does, but on this suite's bus, since that helper takes no bus
    // address.
    static std::optional<std::string> lookup(const std::string& account) {
        const auto run = run_program({"/usr/bin/secret-tool", "lookup", "service", credential_service, "account", account},
                                     {}, {}, bus_);
        if (run.exit_status != 0) return std::nullopt;
        return run.output;
    }

    static constexpr const char* secret_service_script = SORVEL_SOURCE_DIR "/scripts/test-services/secret-service";
    static constexpr const char* answer_script = SORVEL_SOURCE_DIR "/tests/secret_sources/answer_keyring_prompt";
    static inline std::string display_;
    static inline fs::path state_;
    static inline std::string bus_;
    static inline InstallPrefix prefix_;
};

TEST_F(LockedKeyring, TheBrokerUnlocksThroughTheServicesPromptOrTellsItWasDismissed) {
    const std::string account = R"(["p","locked"])";
    const std::string secret = "unlocked at last";
    const json dismissed{{"error", "System keyring access failed (status -128). Unlock your login keyring and allow "
                                   "Sorvel Credentials access, then retry."}};

    // A new item goes into the locked default collection: the prompt is answered.
    lock();
    EXPECT_EQ(with_prompt(true, [&] { return invoke("write", account, &secret); }), json({{"none", true}}));
    // No one answers a prompt during this lookup; it depends on the write having left the
    // collection unlocked.
    EXPECT_EQ(lookup(account), secret);

    // Dismissed: nothing is read, and nothing is stored.
    lock();
    EXPECT_EQ(with_prompt(false, [&] { return invoke("read", account); }), dismissed);
    const std::string other = "never stored";
    // No new lock() is needed: the dismissed read left the collection locked, so this write
    // prompts again, and so does the read after it, which is answered.
    EXPECT_EQ(with_prompt(false, [&] { return invoke("write", R"(["p","other"])", &other); }), dismissed);
    // The value survived both dismissals, and its reported size is the secret's 16 bytes.
    EXPECT_EQ(with_prompt(true, [&] { return invoke("read", account); }), json({{"value", secret}, {"size", secret.size()}}));
    // Checked only now, while the collection is unlocked, so an item stored by mistake would be
    // visible.
    EXPECT_EQ(lookup(R"(["p","other"])"), std::nullopt);

    // An existing item, and a delete, unlock the same way.
    lock();
    const std::string replaced = "replaced";
    EXPECT_EQ(with_prompt(true, [&] { return invoke("write", account, &replaced); }), json({{"none", true}}));
    EXPECT_EQ(lookup(account), replaced);
    // Locks once more because the replacing write has just unlocked the collection; without this
    // the delete would cause no prompt and with_prompt would fail.
    lock();
    EXPECT_EQ(with_prompt(true, [&] { return invoke("delete", account); }), json({{"none", true}}));
    EXPECT_EQ(lookup(account), std::nullopt);
}

}  // namespace
}  // namespace sorvel::testing
