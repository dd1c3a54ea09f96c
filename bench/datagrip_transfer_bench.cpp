// The DataGrip credential transfer over one DataGrip file of 100, 400 and
// 1,000 PostgreSQL data sources padded with harmless schema nodes to about
// 95,000 XML nodes (the reader stops at 100,000), on both roads to the
// original: the source path each data source remembers, and discovery below
// the home folder for data sources without one.
//
// This program is not an installed Sorvel, so the credential store refuses
// at once ("requires the installed Sorvel application folder") once a data
// source's original is proved: the time is the transfer's own work (reading
// and proving the originals) without the broker runs, which bench/keyring-broker
// measures. Every report is checked to carry exactly that refusal, so every
// original was found and proved.
//   datagrip_transfer_bench [work folder] [sources…]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "datagrip/credential_transfer.hpp"
#include "datagrip/file_import.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sorvel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t target_nodes = 95'000;
constexpr const char* store_refusal = "The credential broker requires the installed Sorvel application folder.";

// One data source: its element, five children with text, and `filler`
// introspection nodes (each one element).
std::string data_source(std::size_t n, std::size_t filler) {
    const auto id = std::to_string(n);
    std::string out = "<data-source source=\"LOCAL\" name=\"Sales " + id + "\" uuid=\"dg-" + id + "\">";
    out += "<driver-ref>postgresql</driver-ref><synchronize>true</synchronize>";
    out += "<jdbc-driver>org.postgresql.Driver</jdbc-driver>";
    out += "<jdbc-url>jdbc:postgresql://db" + id + ".example.internal:5432/sales</jdbc-url>";
    out += "<user-name>analyst" + id + "</user-name><schema-mapping><introspection-scope>";
    for (std::size_t k = 0; k < filler; ++k) out += "<node kind=\"schema\" qname=\"archive_" + std::to_string(k) + "\"/>";
    out += "</introspection-scope></schema-mapping></data-source>";
    return out;
}

// About 95,000 nodes in all: each data source holds 1 + 5 × 2 + 2 nodes before its filler.
std::string datagrip_file(std::size_t sources) {
    constexpr std::size_t fixed_nodes = 13;
    const std::size_t filler = target_nodes / sources > fixed_nodes ? target_nodes / sources - fixed_nodes : 0;
    std::string out = "<project version=\"4\"><component name=\"DataSourceManagerImpl\" format=\"xml\" multifile-model=\"true\">";
    for (std::size_t n = 0; n < sources; ++n) out += data_source(n, filler);
    return out + "</component></project>";
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Seconds of one transfer, or a negative number when a report is not the expected refusal.
double timed_transfer(const std::vector<model::ImportedSource>& sources) {
    const auto start = Clock::now();
    const auto reports = datagrip::transfer_datagrip_credentials("local.sorvel.postgres", "bench", sources);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (reports.size() != sources.size()) return -1;
    for (const auto& report : reports) {
        if (report.warnings != std::vector<std::string>{store_refusal}) {
            std::fprintf(stderr, "unexpected report for %s: %s\n", report.profile_id.c_str(),
                         report.warnings.empty() ? "(no warning)" : report.warnings.front().c_str());
            return -1;
        }
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    sorvel::benchmarks::print_machine();
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "sorvel-datagrip-transfer-bench";
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {100, 400, 1000};

    int status = 0;
    for (const auto count : sizes) {
        const auto home = work / ("home-" + std::to_string(count));
        fs::remove_all(home);
        ::setenv("HOME", home.c_str(), 1);
        const auto text = datagrip_file(count);
        // A project file (found through its path) and a global file (found by discovery).
        const auto project_file = home / "work/Sales/.idea/dataSources.xml";
        const auto global_file = home / ".config/JetBrains/DataGrip2024.1/options/dataSources.xml";
        write(project_file, text);
        write(global_file, text);
        auto imported = datagrip::import_datagrip_path(project_file, home.string());
        if (!imported || imported->sources.size() != count) {
            std::fprintf(stderr, "the generated file did not import: %s\n", imported ? "wrong count" : imported.error().c_str());
            return 1;
        }
        auto discovered = imported->sources;
        for (auto& source : discovered) source.source_path.reset();

        const double by_path = timed_transfer(imported->sources);
        const double by_discovery = timed_transfer(discovered);
        std::printf("%zu sources, %.1f MiB file: by source path %.2f s, by discovery %.2f s\n", count,
                    static_cast<double>(text.size()) / (1024 * 1024), by_path, by_discovery);
        std::fflush(stdout);
        if (by_path < 0 || by_discovery < 0) status = 1;
        fs::remove_all(home);
    }
    return status;
}
