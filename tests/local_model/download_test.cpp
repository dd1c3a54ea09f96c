/*
 * Runs model downloads and removals against a loopback HTTPS server and checks the installed
 * files, the published status and the error sentences. DownloadBench ties the parts together: the
 * server's address goes into the catalogue entry, and its certificate file goes to LocalModels
 * along with that entry. A download runs to its end on the bench's runtime, while its events pass
 * through a sink into a list that phases() and last_status() read under a lock. What the server
 * answers is decided by the script each test supplies.
 */
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "assistant/requests.hpp"
#include "local_model/download.hpp"
#include "local_model/state.hpp"
#include "local_model/storage.hpp"
#include "platform/sha256.hpp"
#include "support/files.hpp"
#include "support/http_fake.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::local_model {
namespace {

using testing::FakeHttpReply;
using testing::FakeHttpRequest;
using testing::FakeHttpServer;
using testing::read_file;
using testing::TempDir;

// The loopback server may still be writing when a refused download hangs up.
[[maybe_unused]] const bool pipe_signal_ignored = [] {
    // Writing to a connection the peer has closed raises SIGPIPE, which by default ends the
    // process. Ignored, it becomes an ordinary write error. As the initialiser of a
    // namespace-scope constant this runs before the tests do.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Gives the same 300000 bytes on each call, so a test's own copy and the bench's body match
// without being passed around. The pattern starts 0, 138 (7919 % 251) and repeats after 251 bytes.
std::string model_bytes() {
    std::string bytes;
    for (std::size_t i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919) % 251);
    return bytes;
}

std::string digest_of(std::string_view bytes) {
    platform::Sha256 hash;
    hash.update(bytes);
    return hash.finish_hex();
}

// The catalogue entry a loopback server offers, the application's state and
// the events it sends.
struct DownloadBench {
    // The lambda reads body through this, although the object is still being built when it runs.
    // That works because it is called while spec is initialised, and body is declared ahead of
    // spec.
    explicit DownloadBench(FakeHttpServer::Script script)
        : DownloadBench(std::move(script), [this] {
              return ModelSpec{"test", "Test", 1, body.size(), "test-model.gguf", digest_of(body), ""};
          }) {}

    // `offered` names the entry the loopback server stands in for; its address becomes the server's.
    DownloadBench(FakeHttpServer::Script script, const std::function<ModelSpec()>& offered)
        : server(std::move(script), true),
          spec([&] {
              // The address is known once the server exists, so server must stay declared before
              // spec, and spec before models, which copies it into its catalogue.
              auto entry = offered();
              entry.url = server.url("/" + entry.filename);
              return entry;
          }()),
          models({spec}, {server.certificate_file().string()}) {
        // Checks each event as it arrives: its name is fixed and its window label is empty, even
        // though the requests name the window "main". The lock guards the list against the test
        // thread reading it.
        events.set_sink([this](const command::EventTarget& target, std::string_view name, const command::ReplyJson& payload) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(target.window_label.empty());
            EXPECT_EQ(name, "assistant-status");
            statuses.push_back(payload);
        });
    }

    // Built anew for each call from the same members, so a second download or a removal meets the
    // state the first one left.
    ModelWork work() { return {runtime, events, models, assistant, data.path()}; }
    std::filesystem::path folder() const { return data.path() / "local-models"; }

    // Waits for the task and returns its result. The default id is the one the cancellation test
    // names from its other thread.
    std::expected<void, std::string> download(const std::string& request_id = "download-1") {
        return testing::run_on(runtime, download_model(work(), "main", request_id, spec));
    }

    // The model's phases in the events, without repeats.
    std::vector<std::string> phases() {
        std::lock_guard lock(mutex);
        std::vector<std::string> seen;
        for (const auto& status : statuses) {
            const std::string phase = status["models"][0]["phase"];
            // Drops a phase that equals the one before it: downloading, downloading, verifying,
            // ready becomes three entries. A phase that came back later would be listed again.
            if (seen.empty() || seen.back() != phase) seen.push_back(phase);
        }
        return seen;
    }
    command::ReplyJson last_status() {
        std::lock_guard lock(mutex);
        // Needs at least one event: back() on an empty list is undefined.
        return statuses.back();
    }
    std::size_t temporary_files() const {
        std::size_t count = 0;
        // The folder is absent until a download creates it, and iterating over a missing directory
        // throws.
        if (!std::filesystem::exists(folder())) return 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            if (entry.path().filename().string().starts_with(".tmp")) ++count;
        }
        return count;
    }

    // Stays first among the members, since the default entry takes its size and digest from it
    // during construction.
    const std::string body = model_bytes();
    FakeHttpServer server;
    ModelSpec spec;
    LocalModels models;
    assistant::Assistant assistant;
    command::Runtime runtime;
    command::Events events;
    TempDir data;
    std::mutex mutex;
    std::vector<command::ReplyJson> statuses;
};

FakeHttpServer::Script serving(const std::string& body, std::string_view headers = {}) {
    // Copies both body and headers into the script, because callers pass temporaries such as body
    // + "x" that are gone by the time a request arrives.
    return [body, extra = std::string(headers)](const FakeHttpRequest&, FakeHttpReply& reply) {
        reply.send(FakeHttpServer::response(200, "application/octet-stream", body, extra));
    };
}

TEST(ModelDownload, InstallsTheExactBytesWithTheirRecord) {
    const std::string body = model_bytes();
    DownloadBench bench(serving(body, "Content-Length: " + std::to_string(body.size()) + "\r\n"));
    auto done = bench.download();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(bench.folder() / "test-model.gguf"), body);
    const auto record = read_file(bench.folder() / "test-model.verified");
    // The record is the bare digest: 64 hexadecimal characters, without a line end or a file name.
    EXPECT_EQ(record, bench.spec.sha256);
    EXPECT_EQ(record.size(), 64u);
    EXPECT_EQ(bench.phases(), (std::vector<std::string>{"downloading", "verifying", "ready"}));
    const auto last = bench.last_status();
    EXPECT_EQ(last["models"][0]["ready"], true);
    EXPECT_EQ(last["models"][0]["downloaded"], body.size());
    EXPECT_EQ(last["busy"], false);
    EXPECT_EQ(bench.temporary_files(), 0u);

    // Already there: nothing is fetched and nothing is published.
    const auto published = bench.statuses.size();
    ASSERT_TRUE(bench.download("download-2"));
    EXPECT_EQ(bench.statuses.size(), published);
    // Still the one request from the first download, so the second one found the installed file
    // and did not ask the server.
    EXPECT_EQ(bench.server.requests().size(), 1u);

    // Removed: both files go and the status says so.
    ASSERT_TRUE(testing::run_on(bench.runtime, remove_model(bench.work(), "main", "remove-1", bench.spec)));
    EXPECT_FALSE(std::filesystem::exists(bench.folder() / "test-model.gguf"));
    EXPECT_FALSE(std::filesystem::exists(bench.folder() / "test-model.verified"));
    EXPECT_EQ(bench.last_status()["models"][0]["phase"], "missing");
    EXPECT_EQ(bench.last_status()["models"][0]["present"], false);
}

TEST(ModelDownload, RefusesWhatIsNotThePinnedFile) {
    const std::string body = model_bytes();
    struct Case {
        const char* what;
        FakeHttpServer::Script script;
        const char* sentence;
    };
    std::string changed = body;
    // Flips one bit and keeps the length, so the size checks pass and the digest alone can tell
    // the difference.
    changed[100] = static_cast<char>(changed[100] ^ 1);
    // Shows which check answers for what. A body of 300001 bytes breaks the size limit, and an
    // announced 300001 is refused as a differing size. A body of 299999 bytes without an announced
    // length is caught by the checksum.
    const Case cases[] = {
        {"one byte more, no announced length", serving(body + "x"), "The model download exceeds its pinned size."},
        {"announced length differs", serving(body, "Content-Length: " + std::to_string(body.size() + 1) + "\r\n"),
         "The model download size differs from the pinned release."},
        {"body ends early", serving(body.substr(0, body.size() - 1)),
         "The downloaded model failed checksum verification. Retry the download."},
        {"one byte changed", serving(changed),
         "The downloaded model failed checksum verification. Retry the download."},
        {"not found",
         [](const FakeHttpRequest&, FakeHttpReply& reply) { reply.send(FakeHttpServer::response(404, "text/plain", "no")); },
         "The model host could not provide the download. Try again later."},
        {"redirect to plain HTTP",
         [](const FakeHttpRequest&, FakeHttpReply& reply) {
             // Unlike the HTTPS redirect in a later test, this one ends in the connection
             // sentence.
             reply.send(FakeHttpServer::response(302, "", "", "Location: http://127.0.0.1:9/model.gguf\r\n"));
         },
         "The model download could not connect. Check your connection and retry."},
    };
    for (const auto& c : cases) {
        // A new bench for each case gives it an empty folder and an empty event list, so nothing
        // from the previous case can satisfy a check.
        DownloadBench bench(c.script);
        auto done = bench.download();
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), c.sentence) << c.what;
        EXPECT_EQ(bench.temporary_files(), 0u) << c.what;
        EXPECT_FALSE(std::filesystem::exists(bench.folder() / "test-model.gguf")) << c.what;
        const auto last = bench.last_status();
        EXPECT_EQ(last["models"][0]["phase"], "error") << c.what;
        // The status carries the same sentence as the returned error, so the window can show it
        // without the command's reply.
        EXPECT_EQ(last["models"][0]["error"], c.sentence) << c.what;
    }
}

// Each model of the shipped catalogue, served as a 1 MiB stand-in of that
// exact size: the pinned digest refuses it and nothing is installed.
TEST(ModelDownload, TheShippedDigestsRefuseAStandIn) {
    std::string stand_in(1 << 20, '\0');
    for (std::size_t i = 0; i < stand_in.size(); ++i) stand_in[i] = static_cast<char>((i * 131) % 253);
    for (const auto& shipped : model_catalog()) {
        DownloadBench bench(serving(stand_in), [&] {
            auto entry = shipped;
            // Size and address are replaced while the pinned digest stays. With the size matching,
            // the download gets as far as the checksum, which is the step under test.
            entry.bytes = stand_in.size();
            return entry;
        });
        // Guards the premise: if the digests were equal, the refusal below would prove nothing.
        EXPECT_NE(digest_of(stand_in), shipped.sha256);
        auto done = bench.download();
        ASSERT_FALSE(done) << shipped.id;
        EXPECT_EQ(done.error(), "The downloaded model failed checksum verification. Retry the download.") << shipped.id;
        EXPECT_FALSE(std::filesystem::exists(bench.folder() / shipped.filename)) << shipped.id;
        EXPECT_FALSE(std::filesystem::exists(bench.folder() / verification_record_name(shipped))) << shipped.id;
        EXPECT_EQ(bench.temporary_files(), 0u) << shipped.id;
        EXPECT_EQ(bench.last_status()["models"][0]["phase"], "error") << shipped.id;
    }
}

TEST(ModelDownload, FollowsARedirectToHttps) {
    const std::string body = model_bytes();
    std::string target;
    // Captures target by reference because the address is known only after the bench has started
    // the server. It is filled in below, before the first request is made.
    DownloadBench bench([&](const FakeHttpRequest& request, FakeHttpReply& reply) {
        // The entry's address is the server's with "/" and the file name, so this branch takes the
        // first request and the other one takes the redirected request.
        if (request.target == "/test-model.gguf") {
            reply.send(FakeHttpServer::response(302, "", "", "Location: " + target + "\r\nContent-Length: 0\r\n"));
        } else {
            reply.send(FakeHttpServer::response(200, "application/octet-stream", body));
        }
    });
    target = bench.server.url("/blobs/model");
    auto done = bench.download();
    ASSERT_TRUE(done) << done.error();
    // The redirect leaves no trace in the status: the phases are those of a direct download.
    EXPECT_EQ(bench.phases(), (std::vector<std::string>{"downloading", "verifying", "ready"}));
}

TEST(ModelDownload, CancelledLeavesNoTemporaryFile) {
    const std::string body = model_bytes();
    DownloadBench bench([&](const FakeHttpRequest&, FakeHttpReply& reply) {
        // Sends 1000 of the 300000 bytes and then stays silent, so the transfer cannot complete
        // and the cancellation is what ends it.
        reply.send(FakeHttpServer::response(200, "application/octet-stream", body.substr(0, 1000)));
        reply.hang();
    });
    std::thread canceller([&] {
        // Once the transfer has begun writing, the interface cancels it.
        for (int i = 0; i < 500; ++i) {
            // A temporary file shows that the transfer has reached the disk, which makes the
            // clean-up check below meaningful. The loop gives up after 500 rounds of 10 ms, about
            // 5 seconds, and cancels anyway.
            bool writing = std::filesystem::exists(bench.folder()) && bench.temporary_files() > 0;
            if (writing) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Window and request id must be the ones download() uses, or the cancellation finds no
        // request.
        assistant::cancel_request(bench.assistant, "main", "download-1");
    });
    auto done = bench.download();
    // Joined before the first ASSERT, because leaving the function with a joinable thread would
    // terminate the process.
    canceller.join();
    ASSERT_FALSE(done);
    // Either sentence counts, so the test does not depend on which step notices the cancellation.
    EXPECT_TRUE(done.error() == "Download canceled." || done.error() == "Operation canceled.") << done.error();
    EXPECT_EQ(bench.temporary_files(), 0u);
    const auto last = bench.last_status();
    // A cancelled model goes back to "missing" with no error, whereas a refused download ends in
    // "error" with a sentence.
    EXPECT_EQ(last["models"][0]["phase"], "missing");
    EXPECT_TRUE(last["models"][0]["error"].is_null());
}

}  // namespace
}  // namespace sorvel::local_model
