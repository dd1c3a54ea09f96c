// Runs a command (a test or benchmark run) as the subreaper of every process
// it starts, and fails when any of them is still there once it has ended:
// whatever the run left behind is listed, stopped and reaped.
//
//   sorvel_reap_run <program> [arguments...]
//
// Exits with the program's status, or 1 when the program succeeded but left
// processes behind. Processes that detach (setsid, double fork) stay ours:
// orphans are handed to the nearest subreaper, not to init.

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long processes may take to end on their own after the run ended (a
// bus daemon whose session just closed, a server told to stop).
constexpr auto settle_time = std::chrono::seconds(10);
// How long the leftovers get between SIGTERM and SIGKILL.
constexpr auto term_time = std::chrono::seconds(3);
constexpr auto poll_interval = std::chrono::milliseconds(100);

volatile std::sig_atomic_t child_pid = 0;

void forward(int signal) {
    if (child_pid > 0) ::kill(child_pid, signal);
}

// Parent of every live process, from /proc/<pid>/stat.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // After ") ": state, then the parent.
        const char state = stat[close + 2];
        if (state == 'Z' || state == 'X') continue;
        out[static_cast<pid_t>(std::stol(name))] = static_cast<pid_t>(std::stol(stat.substr(close + 4)));
    }
    return out;
}

std::vector<pid_t> descendants_of(pid_t root) {
    const auto parent = parents();
    std::vector<pid_t> found;
    for (const auto& [pid, up] : parent) {
        for (pid_t at = up; at > 1;) {
            if (at == root) {
                found.push_back(pid);
                break;
            }
            auto next = parent.find(at);
            if (next == parent.end()) break;
            at = next->second;
        }
    }
    return found;
}

std::string command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto& c : text) {
        if (c == '\0') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void reap_zombies() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Waits until no descendant is left or `limit` has passed; answers what is left.
std::vector<pid_t> settle(std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        reap_zombies();
        auto left = descendants_of(::getpid());
        if (left.empty() || std::chrono::steady_clock::now() >= end) return left;
        std::this_thread::sleep_for(poll_interval);
    }
}

void signal_all(const std::vector<pid_t>& pids, int signal) {
    for (pid_t pid : pids) ::kill(pid, signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sorvel_reap_run <program> [arguments...]\n");
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "sorvel_reap_run: cannot become a subreaper: %s\n", std::strerror(errno));
        return 2;
    }
    // The terminal's Ctrl+C reaches the program through the process group;
    // a SIGTERM or SIGHUP sent to this process alone is passed on. Either way
    // the clean-up below still runs.
    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    struct sigaction ignore_here {};
    ignore_here.sa_handler = [](int) {};
    sigemptyset(&ignore_here.sa_mask);
    ::sigaction(SIGINT, &ignore_here, nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("sorvel_reap_run: fork");
        return 2;
    }
    if (child == 0) {
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "sorvel_reap_run: cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    child_pid = child;

    int status = 0;
    for (;;) {
        int reaped_status = 0;
        const pid_t reaped = ::waitpid(-1, &reaped_status, 0);
        if (reaped == child) {
            status = reaped_status;
            break;
        }
        if (reaped < 0 && errno != EINTR) break;
    }
    child_pid = 0;
    int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;

    auto left = settle(settle_time);
    if (left.empty()) return exit_code;

    std::fprintf(stderr, "\nThe run left %zu process(es) behind; stopping them:\n", left.size());
    for (pid_t pid : left) {
        std::fprintf(stderr, "  %d (group %d): %s\n", pid, ::getpgid(pid), command_line(pid).c_str());
    }
    signal_all(left, SIGTERM);
    left = settle(term_time);
    signal_all(left, SIGKILL);
    settle(term_time);
    return exit_code != 0 ? exit_code : 1;
}
