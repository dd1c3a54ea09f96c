// Project SQL folders at their limits and the SQL file save path:
//   scan: a folder of 5,000 .sql files (about 31 MiB of text) among 50,000
//     entries; a cold scan (page cache of the files dropped), then warm scans;
//     each scan in a process of its own for its peak memory; the reply is
//     made too as the command makes it (the record's compact text, parsed
//     into the reply value the shell sends).
//   save: a 2 MiB file with a user extended attribute and an ACL replaced
//     through save_sql_file's body 200 times: p50 and p99.

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "command/command.hpp"
#include "model/json_form.hpp"
#include "project_sql/folder_scan.hpp"
#include "project_sql/sql_document.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sorvel;
using Clock = std::chrono::steady_clock;

constexpr int sql_files = 5'000;
// With 5,000 files this makes 32,500,000 bytes, or 31.0 MiB. A change to either number moves the
// benchmark away from the limits it is meant to reach.
constexpr std::size_t sql_file_bytes = 6'500;
constexpr int total_entries = 50'000;
// Counts the directory itself too: one directory and the 4,999 files in it.
constexpr int entries_per_directory = 5'000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void write_file(const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// The number in the statements starts at the seed and rises by one per line, so files with
// different seeds differ in content. The final resize gives the exact size and may cut the last
// statement in the middle.
std::string sql_text(int seed) {
    std::string out;
    while (out.size() < sql_file_bytes) {
        out += "SELECT o.id, o.total FROM sales.orders o WHERE o.customer_id = " + std::to_string(seed++) + ";\n";
    }
    out.resize(sql_file_bytes);
    return out;
}

// 5,000 .sql files and 45,000 other entries, at most 5,000 per directory.
void generate(const fs::path& root) {
    int made = 0, sql = 0, directory = 0;
    // made counts directories as well as files. Each pass adds 1 + 4,999 entries, so ten passes,
    // d0 to d9, reach 50,000.
    while (made < total_entries) {
        fs::path folder = root / ("d" + std::to_string(directory++));
        fs::create_directories(folder);
        ++made;
        for (int i = 0; i < entries_per_directory - 1 && made < total_entries; ++i, ++made) {
            // Taking each ninth file spreads the .sql files among the others instead of filling
            // the first directory with them. A directory has 556 such places (i = 0, 9, ...
            // 4,995), so eight directories hold 4,448 and the remaining 552 land in d8; d9 gets
            // notes only.
            if (sql < sql_files && i % 9 == 0) {
                write_file(folder / ("q" + std::to_string(sql) + ".sql"), sql_text(sql));
                ++sql;
            } else {
                write_file(folder / ("note" + std::to_string(i) + ".txt"), "");
            }
        }
    }
}

// Evicts the files' pages; the whole cache too where this process may.
std::string drop_caches(const fs::path& root) {
    ::sync();
    // Writing "3" asks the kernel to drop the page cache and the dentries and inodes, which takes
    // root rights. It drops clean pages only, hence the sync before it; the fallback below depends
    // on that sync in the same way.
    int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && ::write(fd, "3", 1) == 1) {
        ::close(fd);
        return "page, dentry and inode caches dropped";
    }
    if (fd >= 0) ::close(fd);
    // A length of 0 in posix_fadvise means up to the end of the file. The walk itself reads the
    // directories back into the cache, which is why the returned text calls them warm.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        int file = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
        ::close(file);
    }
    return "file pages evicted (posix_fadvise; directory caches stay warm)";
}

// Travels from child to parent as raw bytes through a pipe, so it must stay trivially copyable: a
// string or vector member would arrive as pointers into the child's memory.
struct ScanRun {
    double scan_ms = 0;
    double json_ms = 0;
    long peak_kib = 0;
    std::size_t files = 0;
    std::size_t text_bytes = 0;
    bool truncated = false;
};

// One scan in a child process: its time, the reply text's time, its peak memory.
ScanRun scan_in_child(const fs::path& root) {
    int channel[2];
    if (::pipe(channel) != 0) return {};
    // The child leaves through _exit, which neither runs the exit handlers nor flushes the stdio
    // buffers it copied from the parent; with a plain exit, buffered output could be printed
    // twice.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ScanRun run;
        auto start = Clock::now();
        auto listing = project_sql::scan_project_sql_folders("bench", {root.string()}, {});
        run.scan_ms = ms(Clock::now() - start);
        start = Clock::now();
        auto reply = model::write_json_value(listing);
        run.json_ms = ms(Clock::now() - start);
        run.files = listing.files.size();
        // Summed after both clocks have stopped, so the counting is in neither time.
        for (const auto& file : listing.files) run.text_bytes += file.sql.size();
        run.truncated = listing.truncated;
        (void)!::write(channel[1], &run, sizeof run);
        ::_exit(reply.is_object() ? 0 : 1);
    }
    ::close(channel[1]);
    // The struct is far smaller than PIPE_BUF, so it arrives in one piece. The parent has closed
    // its own write end: if the child dies before writing, the read sees the end of the pipe and
    // the fields keep their zeros.
    ScanRun run;
    (void)!::read(channel[0], &run, sizeof run);
    ::close(channel[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    // Set after the read, which overwrites the whole struct. wait4 reports the usage of this child
    // alone, and Linux gives ru_maxrss in KiB.
    run.peak_kib = usage.ru_maxrss;
    return run;
}

void bench_scan(const fs::path& work) {
    const fs::path root = work / "project-sql";
    fs::remove_all(root);
    auto start = Clock::now();
    generate(root);
    std::printf("generated %d entries (%d .sql files of %zu bytes) in %.0f ms\n", total_entries, sql_files, sql_file_bytes,
                ms(Clock::now() - start));
    std::printf("cold: %s\n", drop_caches(root).c_str());
    auto cold = scan_in_child(root);
    std::printf("cold scan: %.0f ms, reply %.0f ms, peak %ld KiB, %zu files, %.1f MiB text, truncated %s\n", cold.scan_ms,
                cold.json_ms, cold.peak_kib, cold.files, cold.text_bytes / 1048576.0, cold.truncated ? "yes" : "no");
    std::vector<double> scans, replies;
    long peak = 0;
    // These scans find the caches filled by the cold one, so they must come after it. With five
    // sorted values, index 2 is the median and 0 and 4 are the extremes.
    for (int i = 0; i < 5; ++i) {
        auto run = scan_in_child(root);
        scans.push_back(run.scan_ms);
        replies.push_back(run.json_ms);
        peak = std::max(peak, run.peak_kib);
    }
    std::sort(scans.begin(), scans.end());
    std::sort(replies.begin(), replies.end());
    std::printf("warm scan: median %.0f ms (min %.0f, max %.0f) of 5; reply median %.0f ms; peak %ld KiB\n", scans[2],
                scans[0], scans[4], replies[2], peak);
    fs::remove_all(root);
}

void bench_save(const fs::path& work) {
    const fs::path folder = work / "save";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "big.sql";
    const std::string text(2'097'152, 'x');
    write_file(file, text);
    ::chmod(file.c_str(), 0640);
    ::setxattr(file.c_str(), "user.sorvel-bench", "kept", 4, 0);
    // The entry for the named group 0 goes beyond what mode bits can express and makes the mask
    // entry necessary. It is set after chmod because both write the group permissions; the result
    // still shows as 0640. Text that does not parse gives null and skips the step.
    if (acl_t acl = ::acl_from_text("u::rw-,g::r--,g:0:r--,m::r--,o::---")) {
        ::acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl);
        ::acl_free(acl);
    }
    platform::AuthorizedPaths authorized;
    platform::authorize_path(authorized, file);
    project_sql::SaveSqlFileContext context{[](const std::string&) { return false; }, authorized};
    std::vector<double> times;
    std::string previous = text;
    // Each save changes one more byte, so the new text differs from the file, and the baseline is
    // the text saved last: save 0 writes "yxx..." over "xxx...", save 1 writes "yyx..." over
    // "yxx...". Building the new text stays outside the clock.
    for (int i = 0; i < 200; ++i) {
        std::string next = previous;
        next[static_cast<std::size_t>(i)] = 'y';
        auto start = Clock::now();
        auto saved = project_sql::save_sql_file_task(
            {file.string(), false, next, project_sql::SqlFileBaseline{file.string(), previous}}, context);
        times.push_back(ms(Clock::now() - start));
        if (!saved) {
            std::printf("save failed: %s\n", saved.error().c_str());
            return;
        }
        // Moves on only after a successful save; otherwise the next baseline would not match the
        // file.
        previous = std::move(next);
    }
    std::sort(times.begin(), times.end());
    // Of 200 sorted times, index 197 is the 198th, and 198 is 99 % of 200. A different number of
    // saves needs new indexes here.
    std::printf("save of 2 MiB with baseline check and metadata copy (ACL, xattr, mode), 200 saves: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                times[100], times[197], times[199]);
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    sorvel::benchmarks::print_machine();
    const fs::path work = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "sorvel-project-sql-bench");
    fs::create_directories(work);
    bench_scan(work);
    bench_save(work);
    return 0;
}
