// Load and save of projects.json through the store at 1, 8 and 32 MiB: time
// (and each part of a save timed on its own: validation, text, file write,
// fsync, rename), peak memory of each step in a process of its own, and how
// long a thread standing in for the main thread waits for the registry lock
// while a window's workspace is loaded. Exits 1 when a step failed.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "model/json_form.hpp"
#include "platform/child_process.hpp"
#include "platform/folder_sync.hpp"
#include "platform/temporary_file.hpp"
#include "workspace/project_changes.hpp"
#include "workspace/store.hpp"
#include "workspace/validation.hpp"
#include "workspace/window_binding.hpp"
#include "workspace/window_project.hpp"

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string sql_text(std::size_t bytes, int seed) {
    std::string out;
    while (out.size() < bytes) {
        out += "SELECT o.id, o.created_at, c.name FROM sales.orders o JOIN sales.customers c ON c.id = o.customer_id"
               " WHERE o.total > " + std::to_string(seed++) + " ORDER BY o.created_at DESC;\n";
    }
    out.resize(bytes);
    return out;
}

model::ProjectWorkspace project(int n, std::size_t sql_bytes) {
    model::ProjectWorkspace p;
    p.id = "project-" + std::to_string(n);
    p.name = "Project " + std::to_string(n);
    for (int s = 0; s < 5; ++s) {
        model::ImportedSource source;
        source.id = "source-" + std::to_string(s);
        source.config.name = "Database " + std::to_string(s);
        source.config.host = "db" + std::to_string(s) + ".example.internal";
        source.config.database = "sales";
        source.config.user = "analyst";
        p.profiles.push_back(std::move(source));
    }
    for (int t = 0; t < 10; ++t) {
        model::ProjectTab tab;
        tab.id = "tab-" + std::to_string(t);
        tab.name = "Query " + std::to_string(t + 1);
        tab.sql = sql_text(sql_bytes, t);
        tab.saved_sql = tab.sql;
        tab.data_source_id = "source-" + std::to_string(t % 5);
        tab.editor_view = model::EditorViewState{{{10, 20}}, 0, 120, 0};
        p.tabs.push_back(std::move(tab));
    }
    p.active_tab_id = "tab-0";
    for (int h = 0; h < 100; ++h) p.history.push_back({sql_text(160, h), "2026-12-14T09:00:00Z", 12.5});
    model::ProjectSchemaCache cache;
    cache.target = "analyst@db0.example.internal:5432/sales";
    for (int t = 0; t < 200; ++t) {
        model::TableInfo table;
        table.schema = "sales";
        table.name = "table_" + std::to_string(t);
        table.kind = "table";
        for (int c = 0; c < 10; ++c) {
            model::ColumnInfo column;
            column.name = "column_" + std::to_string(c);
            column.data_type = c % 2 ? "text" : "bigint";
            table.columns.push_back(std::move(column));
        }
        cache.schema.tables.push_back(std::move(table));
    }
    p.schema_cache["source-0"] = std::move(cache);
    p.sidebar_width = 280;
    return p;
}

model::WorkspaceState workspace_with(std::size_t projects, std::size_t sql_bytes) {
    model::WorkspaceState w;
    w.version = 1;
    for (std::size_t i = 0; i < projects; ++i) w.projects.push_back(project(static_cast<int>(i), sql_bytes));
    w.active_project_id = w.projects[0].id;
    return w;
}

std::size_t pretty_size(const model::WorkspaceState& w) { return model::write_json(w, model::JsonStyle::pretty).size(); }

// The file size grows linearly with the tabs' SQL: solve for the target.
model::WorkspaceState workspace_of(std::size_t target_bytes) {
    const std::size_t projects = std::clamp<std::size_t>(target_bytes / (512 * 1024), 1, 64);
    const std::size_t small = pretty_size(workspace_with(projects, 1024));
    const std::size_t large = pretty_size(workspace_with(projects, 2048));
    const double per_byte = static_cast<double>(large - small) / 1024;
    auto sql_bytes = static_cast<std::size_t>(1024 + (static_cast<double>(target_bytes) - small) / per_byte);
    return workspace_with(projects, std::max<std::size_t>(sql_bytes, 64));
}

// CPU time of this thread: what a step costs apart from waiting for the disk or for other processes.
double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
    double median = 0, worst = 0;
};

Timing summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

constexpr int rounds = 9;

// Child process: the save steps, each `rounds` times: validation alone, the
// pretty text alone (as the store makes it), write_workspace_file whole, and
// the store work of one window's save_workspace (one read of projects.json,
// validation, merge of the window's project, write).
// The file steps of a save, each timed on its own as the store takes them: the
// text written to a new file beside the target, its fsync, and the rename with
// the folder's fsync. False when a step failed.
bool timed_file_steps(const std::filesystem::path& file, std::string_view text, std::vector<double>& write,
                      std::vector<double>& sync, std::vector<double>& rename) {
    auto start = Clock::now();
    auto temporary = platform::create_temporary_file(file.parent_path(), ".projects-", 0600);
    if (!temporary || !platform::write_all(temporary->fd(), text)) return false;
    write.push_back(ms(Clock::now() - start));
    start = Clock::now();
    if (::fsync(temporary->fd()) != 0) return false;
    sync.push_back(ms(Clock::now() - start));
    start = Clock::now();
    if (::rename(temporary->path().c_str(), file.c_str()) != 0) return false;
    temporary->release();
    if (!platform::sync_folder(file.parent_path())) return false;
    rename.push_back(ms(Clock::now() - start));
    return true;
}

void save_step(const std::filesystem::path& file, std::size_t target) {
    auto w = workspace_of(target);
    std::vector<double> validation, text, file_write, file_sync, file_rename, whole, whole_cpu, window_save;
    // Copies are made outside the timed steps: the store takes the workspace by value and moves it along.
    for (int i = 0; i < rounds; ++i) {
        auto copy = w;
        auto start = Clock::now();
        auto validated = workspace::validate_workspace(std::move(copy));
        validation.push_back(ms(Clock::now() - start));
        start = Clock::now();
        std::string pretty;
        pretty.reserve(workspace::max_workspace_bytes + 1);
        model::JsonWriter out(pretty, model::JsonStyle::pretty);
        model::write_json(out, *validated);
        text.push_back(ms(Clock::now() - start));
        if (!timed_file_steps(file, pretty, file_write, file_sync, file_rename)) {
            std::fprintf(stderr, "save failed: %s\n", std::strerror(errno));
            _exit(2);
        }
        copy = w;
        const double cpu_before = thread_cpu_ms();
        start = Clock::now();
        auto written = workspace::write_workspace_file(file, std::move(copy));
        whole.push_back(ms(Clock::now() - start));
        whole_cpu.push_back(thread_cpu_ms() - cpu_before);
        if (!written) {
            std::fprintf(stderr, "save failed: %s\n", written.error().c_str());
            _exit(2);
        }
    }
    workspace::ProjectWindows windows;
    (void)workspace::register_project_window(windows, "main", w.active_project_id);
    const workspace::WorkspaceFiles files{file, file.parent_path() / "connections.json"};
    for (int i = 0; i < rounds; ++i) {
        auto project = w.projects.front();
        project.tabs.front().sql += "-- typed\n";
        const auto start = Clock::now();
        auto saved = workspace::save_window_workspace(windows, files, "main", std::move(project), nullptr);
        window_save.push_back(ms(Clock::now() - start));
        if (!saved) {
            std::fprintf(stderr, "window save failed: %s\n", saved.error().c_str());
            _exit(2);
        }
    }
    const auto v = summarise(validation), t = summarise(text), s = summarise(whole), x = summarise(window_save);
    std::printf("  save parts (median): validation %.1f ms, pretty text %.1f ms, file write %.1f ms, fsync %.1f ms, "
                "rename and the folder's fsync %.1f ms\n",
                v.median, t.median, summarise(file_write).median, summarise(file_sync).median, summarise(file_rename).median);
    std::printf("  save (write_workspace_file): median %.0f ms, worst %.0f ms, CPU time median %.0f ms, file %.1f MiB\n",
                s.median, s.worst, summarise(whole_cpu).median,
                static_cast<double>(std::filesystem::file_size(file)) / (1024 * 1024));
    std::printf("  one window's save (read, validate, merge, write): median %.0f ms, worst %.0f ms\n", x.median, x.worst);
    if (target > 16 * 1024 * 1024) {
        // The largest workspace saved in under 150 ms, beside the disk's own share (write, fsync, rename).
        const double disk =
            summarise(file_write).median + summarise(file_sync).median + summarise(file_rename).median;
        sorvel::benchmarks::judge("32 MiB workspace save, write_workspace_file", s.median, disk, "ms",
                                  {.on = sorvel::benchmarks::Goal::On::figure, .most = 150});
    }
}

// Child process: loads the workspace for a window `rounds` times while another
// thread takes the registry lock as the main thread does when a window closes.
void load_step(const std::filesystem::path& file) {
    workspace::ProjectWindows windows;
    std::atomic<bool> done = false;
    std::atomic<double> longest_wait = 0;
    std::thread main_thread([&] {
        while (!done) {
            auto start = Clock::now();
            { auto held = windows.registry.lock(); }
            longest_wait = std::max(longest_wait.load(), ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto loaded = workspace::load_window_project(windows, file, file.parent_path() / "connections.json", "main");
        times.push_back(ms(Clock::now() - start));
        if (!loaded) {
            std::fprintf(stderr, "load failed: %s\n", loaded.error().c_str());
            _exit(2);
        }
    }
    done = true;
    main_thread.join();
    auto t = summarise(times);
    std::printf("  load: median %.0f ms, worst %.0f ms; longest registry-lock wait of the main thread %.3f ms\n",
                t.median, t.worst, longest_wait.load());
}

// Runs a step in a process of its own; false when it failed.
template <class Step>
bool in_child(const char* name, Step step) {
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        step();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("  %s peak resident memory: %.1f MiB%s\n", name, static_cast<double>(usage.ru_maxrss) / 1024,
                ok ? "" : " (failed)");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    sorvel::benchmarks::print_machine();
    std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "sorvel-store-bench";
    std::filesystem::create_directories(dir);
    int status = 0;
    for (std::size_t mib : {1, 8, 32}) {
        // Just under the size: the store refuses anything over 32 MiB.
        std::size_t target = mib * 1024 * 1024 - 4096;
        auto file = dir / ("projects-" + std::to_string(mib) + ".json");
        std::printf("%zu MiB workspace\n", mib);
        if (!in_child("save", [&] { save_step(file, target); }) || !in_child("load", [&] { load_step(file); })) status = 1;
    }
    sorvel::benchmarks::print_machine("after");
    return status;
}
