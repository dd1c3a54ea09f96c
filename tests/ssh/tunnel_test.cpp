// SSH tunnels against the loopback OpenSSH server: every login method, the
// host-key check, the agent's identity limit, keepalives, deadlines and the
// disconnect the server sees when a tunnel is released.

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "freezing_proxy.hpp"
#include "ssh/tunnel.hpp"
#include "ssh_test_support.hpp"

namespace sorvel::ssh {
namespace {

using testing::keygen_fingerprint;
using testing::read_file;
using testing::run_on;
using Clock = std::chrono::steady_clock;

// Opens SSH sessions against the test server and checks them from both ends: the result the client
// returns and the lines the server logs. The config helpers build settings that trust the test's
// known_hosts file, open runs the login to its end, and reaches_database proves that a session
// carries data. Tests that read the log take log_size before they act and pass it to wait_for_log,
// which searches from that offset and leaves the text in log_text for failure messages. The
// timeout and keepalive tests put a proxy between client and server that can stop answering.
class Tunnel : public testing::SshServicesTest {
protected:
    model::SshConfig config(model::SshAuthMethod method) {
        auto settings = testing::ssh_config(service, method);
        settings.known_hosts_path = known_hosts;
        return settings;
    }
    model::SshConfig key_config(const std::string& key, const std::string& passphrase = "") {
        auto settings = config(model::SshAuthMethod::key);
        settings.private_key = service.keys + "/" + key;
        settings.passphrase = passphrase;
        return settings;
    }
    std::expected<SharedTunnel, AppError> open(model::SshConfig settings) {
        return run_on(runtime, open_ssh_tunnel(std::move(settings)));
    }
    // A channel to the database answers PostgreSQL's TLS question.
    bool reaches_database(const SharedTunnel& tunnel) {
        auto channel = run_on(runtime, open_ssh_database_channel(tunnel, database.host,
                                                                 static_cast<std::uint16_t>(std::stoi(database.port))));
        if (!channel) {
            // The ASSERT macros return without a value, so they cannot be used in a function that
            // returns bool. The failure is recorded by hand instead.
            ADD_FAILURE() << channel.error().message;
            return false;
        }
        // The socket pair plays the client program: the channel takes over one end and the test
        // asks its question on the other, so an 'S' can only have come back through SSH.
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        platform::FileDescriptor ours(ends[0]);
        channel->join(platform::FileDescriptor(ends[1]), 8192);
        return testing::ask_for_tls(ours) == 'S';
    }
    // Lines the server logged from now on that match the pattern, waiting up to `limit` for the first.
    std::vector<std::smatch> wait_for_log(const std::regex& pattern, std::size_t from, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (true) {
            // The offset is capped because substr throws when it lies past the end, as it would if
            // the log became shorter. The returned matches point into log_text, so the next call
            // makes them invalid; callers copy the captures they need into strings first.
            log_text = read_file(service.log).substr(std::min(from, read_file(service.log).size()));
            std::vector<std::smatch> found;
            for (std::sregex_iterator at(log_text.begin(), log_text.end(), pattern), end; at != end; ++at) {
                found.push_back(*at);
            }
            // The text is searched at least once, even with a limit of zero. The call returns as
            // soon as one match is there, without waiting for more, and returns an empty list when
            // the time is up.
            if (!found.empty() || Clock::now() >= until) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::size_t log_size() { return read_file(service.log).size(); }

    std::string log_text;
    command::Runtime runtime;
};

TEST_F(Tunnel, EveryKeyFormatLogsIn) {
    // Each pair is a file under service.keys and its passphrase, which is empty for the
    // unencrypted ones.
    const std::vector<std::pair<std::string, std::string>> keys{
        {"id_ed25519", ""},
        {"id_ecdsa_encrypted", service.passphrase},
        {"id_rsa_pem", ""},
        {"id_rsa_pem_encrypted", service.passphrase},
        {"id_ecdsa_pkcs8", ""},
        {"key_v2.ppk", ""},
        {"key_v2_encrypted.ppk", service.passphrase},
        {"key_v3.ppk", ""},
        {"key_v3_encrypted.ppk", service.passphrase},
    };
    for (const auto& [file, passphrase] : keys) {
        // The tunnel is released at the end of each round, so every key has to log in on a session
        // of its own.
        auto tunnel = open(key_config(file, passphrase));
        ASSERT_TRUE(tunnel) << file << ": " << tunnel.error().message;
        EXPECT_TRUE(reaches_database(*tunnel)) << file;
    }
}

TEST_F(Tunnel, ARefusedLoginAnswersAuthFailedAndTheServerSeesTheDisconnectAtOnce) {
    auto settings = config(model::SshAuthMethod::password);
    settings.password = "wrong password";
    // Without a password login on the server, a key it does not accept takes the password's place.
    // The expectations fit both ways: the error is the same, and "Failed \\w+" matches a failed
    // password as well as a failed publickey.
    if (service.password.empty()) settings = key_config("id_unauthorised");
    const auto from = log_size();
    auto refused = open(settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "SSH_AUTH_FAILED");
    EXPECT_EQ(refused.error().message, "SSH authentication was rejected. Check the selected username and credentials.");
    auto failed = wait_for_log(std::regex("Failed \\w+ for " + service.user + " from 127\\.0\\.0\\.1 port (\\d+)"), from,
                               std::chrono::seconds(2));
    ASSERT_FALSE(failed.empty()) << log_text;
    // Copied into a string because the next wait_for_log replaces the text the match points into.
    // The port picks out this connection's disconnect among those of other clients.
    const std::string port = failed.back()[1];
    auto disconnected = wait_for_log(
        std::regex("Received disconnect from 127\\.0\\.0\\.1 port " + port + ":11: Connection closed"), from,
        std::chrono::seconds(2));
    EXPECT_FALSE(disconnected.empty()) << log_text;
}

TEST_F(Tunnel, HostKeysAreUnknownPinnedChangedOrListed) {
    const auto fingerprint = keygen_fingerprint(service.host_key);
    // The value is copied because setenv may invalidate the pointer getenv returned, and the null
    // check is needed because a string cannot be built from null.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);  // no ~/.ssh/known_hosts there
    auto settings = key_config("id_ed25519");
    // With no file named and none under HOME, nothing vouches for the server. The error's detail
    // then carries the fingerprint that the next step pins.
    settings.known_hosts_path.reset();
    auto unknown = open(settings);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, "SSH_HOST_KEY_UNKNOWN");
    EXPECT_EQ(unknown.error().detail, fingerprint);

    // The pin alone is enough: there is still no known_hosts entry for this server.
    settings.host_key_fingerprint = fingerprint;
    EXPECT_TRUE(open(settings));
    ::setenv("HOME", saved_home.c_str(), 1);

    const auto other_key = (home / "other").string();
    testing::run_program({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other_key});
    // The entry names the right host and port but holds another key, which is what makes the key
    // changed and not unknown. The stream is a temporary, so the file is written and closed before
    // open reads it.
    std::ofstream(home / "changed") << "[127.0.0.1]:" << service.port << " " << read_file(other_key + ".pub");
    // The pin is cleared so that the file alone speaks for the host.
    settings.host_key_fingerprint.reset();
    settings.known_hosts_path = (home / "changed").string();
    auto changed = open(settings);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().code, "SSH_HOST_KEY_CHANGED");
    // The detail is the fingerprint of the key the server presented, not of the one on file.
    EXPECT_EQ(changed.error().detail, fingerprint);

    // A file that was named but does not exist is an error of its own, unlike the first case,
    // where no path was set and the key was merely unknown.
    settings.known_hosts_path = (home / "missing").string();
    auto missing = open(settings);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Cannot inspect SSH known_hosts: No such file or directory");
}

TEST_F(Tunnel, AnAgentOffersAtMostThirtyTwoIdentities) {
    std::vector<std::string> fingerprints;
    // Key files are numbered from 1 with two digits, so fingerprints[0] belongs to key_01.pub.
    for (int i = 1; i <= service.crowd_size; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/crowd/key_%02d.pub", i);
        fingerprints.push_back(keygen_fingerprint(service.keys + name));
    }
    auto settings = config(model::SshAuthMethod::agent);
    settings.agent_socket_path = service.crowded_agent_socket;
    const auto from = log_size();
    auto refused = open(settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "SSH_AUTH_FAILED");
    // Called for its side effect: it leaves the log in log_text, up to the disconnect that follows
    // the last offered key.
    wait_for_log(std::regex("Received disconnect"), from, std::chrono::seconds(2));
    std::set<int> offered;
    for (std::size_t i = 0; i < fingerprints.size(); ++i) {
        // The index is turned back into the key's number, so a hit at index 31 is recorded as key
        // 32.
        if (log_text.find(fingerprints[i]) != std::string::npos) offered.insert(static_cast<int>(i) + 1);
    }
    EXPECT_EQ(offered.size(), 32u);
    EXPECT_TRUE(offered.contains(1) && offered.contains(32));
    EXPECT_FALSE(offered.contains(33));
    // The key the server would accept must be missing from the offers, so the login fails because
    // of the limit and not because the agent lacks a good key.
    EXPECT_FALSE(offered.contains(service.crowd_authorised));
}

TEST_F(Tunnel, SettingsAreCheckedWithTheirOwnSentences) {
    struct Case {
        std::string name;
        model::SshConfig settings;
        std::string message;
    };
    auto blank_host = key_config("id_ed25519");
    blank_host.host = " \t ";
    auto blank_user = key_config("id_ed25519");
    blank_user.user = "  ";
    auto no_port = key_config("id_ed25519");
    no_port.port = 0;
    auto no_key = config(model::SshAuthMethod::key);
    auto empty_agent_path = config(model::SshAuthMethod::agent);
    // An empty path is not the same as no path: only an unset one falls back to SSH_AUTH_SOCK.
    empty_agent_path.agent_socket_path = "";
    auto file_agent_path = config(model::SshAuthMethod::agent);
    // The known_hosts file serves as a path that exists but is not a socket.
    file_agent_path.agent_socket_path = known_hosts;
    auto missing_agent_path = config(model::SshAuthMethod::agent);
    missing_agent_path.agent_socket_path = (home / "no-agent").string();
    const std::vector<Case> cases{
        {"blank host", blank_host, "Enter a valid SSH host, port, and username."},
        {"blank user", blank_user, "Enter a valid SSH host, port, and username."},
        {"port 0", no_port, "Enter a valid SSH host, port, and username."},
        {"no key file", no_key, "Choose the SSH private key file."},
        {"empty agent path", empty_agent_path, "Enter a valid SSH agent socket path or clear it to use SSH_AUTH_SOCK."},
        {"agent path to a file", file_agent_path, "The selected SSH agent path must be a Unix socket."},
        {"agent path to nothing", missing_agent_path, "Cannot find the selected SSH agent socket."},
    };
    for (const auto& c : cases) {
        auto failed = open(c.settings);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().message, c.message) << c.name;
        // Errors in the settings carry a message but no code, unlike a login the server refused,
        // which has SSH_AUTH_FAILED.
        EXPECT_FALSE(failed.error().code) << c.name;
    }
    ::unsetenv("SSH_AUTH_SOCK");
    // No agent path is set here, so the environment is the only place left to find an agent.
    auto no_agent = open(config(model::SshAuthMethod::agent));
    ASSERT_FALSE(no_agent);
    EXPECT_EQ(no_agent.error().message,
              "Cannot connect to the SSH agent. Ensure SSH_AUTH_SOCK points to an active agent.");
    ::setenv("SSH_AUTH_SOCK", service.agent_socket.c_str(), 1);
    // The same settings log in once the variable is back, which shows that it was what the failed
    // attempt lacked.
    EXPECT_TRUE(open(config(model::SshAuthMethod::agent)));
}

TEST_F(Tunnel, BlanksAroundHostAndUserAreIgnored) {
    auto settings = key_config("id_ed25519");
    // Blanks around a real value are trimmed, whereas the values made only of blanks in the test
    // above are refused.
    settings.host = "  " + service.host + " ";
    settings.user = service.user + " ";
    auto tunnel = open(settings);
    ASSERT_TRUE(tunnel) << tunnel.error().message;
    EXPECT_TRUE(reaches_database(*tunnel));
}

TEST_F(Tunnel, ReleasingTheLastHolderSendsTheDisconnect) {
    const auto fingerprint = keygen_fingerprint(service.keys + "/id_rsa_pem.pub");
    const auto from = log_size();
    auto tunnel = open(key_config("id_rsa_pem"));
    ASSERT_TRUE(tunnel);
    // A fingerprint is base64 and may hold '+', which is an operator in a regex. The replacement
    // puts a backslash before each '+' and '/', so "a+b/c" becomes "a\\+b\\/c" and matches
    // literally.
    auto accepted = wait_for_log(std::regex("Accepted publickey for \\S+ from 127\\.0\\.0\\.1 port (\\d+) ssh2: RSA " +
                                            std::regex_replace(fingerprint, std::regex("[+/]"), "\\$&")),
                                 from, std::chrono::seconds(2));
    ASSERT_FALSE(accepted.empty()) << log_text;
    const std::string port = accepted.back()[1];
    // The copy shares the session, so the reset below drops one of two holders and must not
    // disconnect.
    auto copy = *tunnel;
    tunnel->reset();
    EXPECT_TRUE(reaches_database(copy));  // a copy still holds it
    copy.reset();
    auto disconnected = wait_for_log(
        std::regex("Received disconnect from 127\\.0\\.0\\.1 port " + port + ":11: Connection closed"), from,
        std::chrono::seconds(2));
    EXPECT_FALSE(disconnected.empty()) << log_text;
}

// A process that exits with a tunnel open, and another still closing, ends
// both before the TLS library their disconnects use is torn down: it exits
// cleanly and the server sees each disconnect.
TEST_F(Tunnel, AnExitingProcessEndsItsTunnelsFirst) {
    // In this style the child starts the test program afresh and runs this test up to the exit
    // statement, rather than forking a process that already has threads. SetUp and the lines
    // before EXPECT_EXIT therefore run in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A key the other suites, which share the server, do not log in with.
    const auto fingerprint = keygen_fingerprint(service.keys + "/id_rsa_pem.pub");
    const auto from = log_size();
    // std::exit runs the exit handlers but not the destructors of locals, so left_open is still
    // held when the process ends. The other tunnel was released just before, so its disconnect may
    // still be under way. A failed login leaves through _Exit(2), which cannot be mistaken for the
    // clean exit expected here.
    EXPECT_EXIT(
        {
            auto left_open = open(key_config("id_rsa_pem"));
            auto closing = open(key_config("id_rsa_pem"));
            if (!left_open || !closing) std::_Exit(2);
            closing->reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    auto accepted = wait_for_log(std::regex("Accepted publickey for \\S+ from 127\\.0\\.0\\.1 port (\\d+) ssh2: \\S+ " +
                                            std::regex_replace(fingerprint, std::regex("[+/]"), "\\$&")),
                                 from, std::chrono::seconds(2));
    ASSERT_EQ(accepted.size(), 2u) << log_text;
    // Both ports are copied before the loop, because its first wait_for_log replaces the text that
    // the matches point into.
    std::vector<std::string> ports{accepted[0][1], accepted[1][1]};
    for (const auto& port : ports) {
        auto disconnected = wait_for_log(
            std::regex("Received disconnect from 127\\.0\\.0\\.1 port " + port + ":11: Connection closed"), from,
            std::chrono::seconds(2));
        EXPECT_FALSE(disconnected.empty()) << port << "\n" << log_text;
    }
}

TEST_F(Tunnel, ARefusedChannelAnswersTheClientsText) {
    auto tunnel = open(key_config("id_ed25519"));
    ASSERT_TRUE(tunnel);
    // A port nobody listens on: the server refuses the forwarding.
    auto refused = run_on(runtime, open_ssh_database_channel(*tunnel, "127.0.0.1", 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "SSH_ERROR");
    // Only the prefix is fixed here; the reason after it is not compared, but a failure prints the
    // whole message.
    EXPECT_TRUE(refused.error().message.starts_with("SSH connection failed: ")) << refused.error().message;
    EXPECT_TRUE(reaches_database(*tunnel));  // the session itself goes on
}

TEST_F(Tunnel, ASilentServerTimesOutTheLoginAndAChannel) {
    // Both proxies lead to the same server. This one gives no answers from the start, so a login
    // through it hangs; the second forwards until freeze is called, so a session can be opened
    // first and then go quiet.
    testing::FreezingProxy silent(service.port, true);
    auto never_answers = key_config("id_ed25519");
    never_answers.port = silent.port();

    testing::FreezingProxy falls_silent(service.port, false);
    auto later_silent = key_config("id_ed25519");
    later_silent.port = falls_silent.port();
    // known_hosts entries hold for one host and port, so each proxy needs its own, or the login
    // would stop at the host key. Appending keeps the server's own entry, and the newline that
    // ends the key file separates the two new ones.
    std::ofstream(known_hosts, std::ios::app)
        << "[" << service.host << "]:" << silent.port() << " " << read_file(service.host_key) << "["
        << service.host << "]:" << falls_silent.port() << " " << read_file(service.host_key);
    auto tunnel = open(later_silent);
    ASSERT_TRUE(tunnel) << tunnel.error().message;
    falls_silent.freeze();

    // Both deadlines run at once.
    const auto start = Clock::now();
    // Spawning both with futures lets the two waits overlap; run_on would finish one before
    // starting the other.
    auto login = asio::co_spawn(runtime.io(), open_ssh_tunnel(never_answers), asio::use_future);
    auto channel = asio::co_spawn(runtime.io(), open_ssh_database_channel(*tunnel, database.host, 5432), asio::use_future);
    auto timed_out = login.get();
    auto channel_timed_out = channel.get();
    // Measured after both have ended, so this bounds the longer of the two waits, not each of
    // them.
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(20));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message, "The SSH connection or authentication timed out.");
    EXPECT_FALSE(timed_out.error().code);
    ASSERT_FALSE(channel_timed_out);
    EXPECT_EQ(channel_timed_out.error().message, "Opening the SSH database channel timed out.");
    // The abandoned login closed its TCP connection.
    for (int i = 0; i < 40 && silent.closed_by_client() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above allows up to 40 × 50 ms = 2 s for the close to arrive.
    EXPECT_EQ(silent.closed_by_client(), 1);
}

TEST_F(Tunnel, MissedKeepalivesEndTheSession) {
    testing::FreezingProxy proxy(service.port, false);
    std::ofstream(known_hosts, std::ios::app)
        << "[" << service.host << "]:" << proxy.port() << " " << read_file(service.host_key);
    auto settings = key_config("id_ed25519");
    settings.port = proxy.port();
    // Keepalives go out every 300 ms and three may be missed, so a silent server ends the session
    // at about the fourth interval, 4 × 300 ms = 1.2 s.
    const detail::ClientTiming quick{std::chrono::milliseconds(300), 3};
    auto tunnel = run_on(runtime, ssh_connect_and_authenticate(settings, quick));
    ASSERT_TRUE(tunnel) << tunnel.error().message;
    // An idle session with a live server stays open past several intervals.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The 1500 ms of idling are five intervals, longer than the 1.2 s after which silence ends the
    // session, so staying open shows that the server's answers are counted.
    EXPECT_FALSE((*tunnel)->closed());
    EXPECT_TRUE(reaches_database(*tunnel));
    proxy.freeze();
    // Four silent intervals end it; a loaded machine may take longer to notice.
    for (int i = 0; i < 200 && !(*tunnel)->closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop waits at most 200 × 50 ms = 10 s and stops early once the session is closed.
    EXPECT_TRUE((*tunnel)->closed());
    // The holder still has its handle after the session ends, so using it must give an error and
    // not hang.
    auto after = run_on(runtime, open_ssh_database_channel(*tunnel, database.host, 5432));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "SSH connection failed: The SSH session closed.");
}

}  // namespace
}  // namespace sorvel::ssh
