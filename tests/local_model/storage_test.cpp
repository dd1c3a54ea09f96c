/*
 * Checks the local model functions against real files in temporary folders: catalogue entries, the
 * private model folder, the verified test, file identity, memory figures and the status report.
 * Most storage tests share one ten-byte spec, so they can play an installed model by writing ten
 * bytes and a record file next to them. The status test joins the pieces: it asks for a snapshot
 * with an empty folder, then with files, then with stored download states, then with a running
 * request. Each of its steps builds on what the step before left behind, so their order matters.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "local_model/catalog.hpp"
#include "local_model/state.hpp"
#include "local_model/status.hpp"
#include "local_model/storage.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::local_model {
namespace {

using testing::TempDir;
using testing::write_file;

// Has the 64 characters of a SHA-256 in hex but is not the hash of the ten bytes the tests write.
// model_is_verified still accepts them, so it compares the record with the spec and does not hash
// the model.
const std::string digest = std::string(63, 'a') + "b";

// The 10 is the byte count, and it must match the length of "0123456789", which the tests write as
// the model.
ModelSpec small_spec() {
    return {"test", "Test", 8, 10, "test-model.gguf", digest, "https://127.0.0.1/test-model.gguf"};
}

// The catalogue the sorvel executable links (sorvel_offered_catalog), not a test build's.
TEST(ModelCatalog, HoldsTheThreeModelsInOrder) {
    const auto catalog = model_catalog();
    // Ends the test on a wrong count, since the lines below index up to catalog[2].
    ASSERT_EQ(catalog.size(), 3u);
    EXPECT_EQ(catalog[0].id, "qwen-coder-compact");
    EXPECT_EQ(catalog[0].label, "Qwen2.5-Coder 1.5B \u00b7 Compact");
    EXPECT_EQ(catalog[0].bytes, 1117320768u);
    EXPECT_EQ(catalog[1].id, "qwen-coder-7b");
    EXPECT_EQ(catalog[1].memory_gb, 16u);
    EXPECT_EQ(catalog[2].filename, "Qwen3-Coder-30B-A3B-Instruct-Q4_K_M.gguf");
    EXPECT_EQ(catalog[2].bytes, 17988419552u);
    for (const auto& spec : catalog) {
        EXPECT_TRUE(spec.url.starts_with("https://")) << spec.url;
        // The leading slash makes the whole last path segment equal the filename, not just its
        // tail.
        EXPECT_TRUE(spec.url.ends_with("/" + spec.filename + "?download=true")) << spec.url;
    }
    // The publishers' SHA-256 of each file at its pinned revision.
    EXPECT_EQ(catalog[0].sha256, "cc324af070c2ecbfd324a30884d2f951a7ff756aba85cb811a6ec436933bb046");
    EXPECT_EQ(catalog[1].sha256, "509287f78cb4d4cf6b3843734733b914b2c158e43e22a7f4bf5e963800894d3c");
    EXPECT_EQ(catalog[2].sha256, "f6050b4da22869aa3fb9d94bb3314e9fc5a027d4741c1f97761c387d6b2b2335");
    EXPECT_EQ(catalog[1].bytes, 4683073536u);
    // The record name replaces the .gguf ending and does not add to it, which is why the tests
    // below write test-model.verified.
    EXPECT_EQ(verification_record_name(catalog[0]), "qwen2.5-coder-1.5b-instruct-q4_k_m.verified");
}

// A placeholder digest would make every real download end with the checksum sentence.
TEST(ModelCatalog, EveryDigestIsARealOne) {
    std::set<std::string> seen;
    for (const auto& spec : model_catalog()) {
        EXPECT_EQ(spec.sha256.size(), 64u) << spec.id;
        // Only lower-case digits pass, because the record is compared exactly and an upper-case
        // one is refused.
        EXPECT_EQ(spec.sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << spec.id;
        EXPECT_NE(spec.sha256.find_first_not_of('0'), std::string::npos) << spec.id << " has an all-zero digest";
        // insert reports false in second when the digest was already in the set.
        EXPECT_TRUE(seen.insert(spec.sha256).second) << spec.id << " repeats another model's digest";
    }
}

TEST(ModelCatalog, FindsIdsByteForByte) {
    const auto catalog = model_catalog();
    EXPECT_EQ(find_model_spec(catalog, "qwen-coder-7b")->filename, "qwen2.5-coder-7b-instruct-q4_k_m.gguf");
    // Letter case, a space at either end and the empty string each fail with the same sentence:
    // the id is neither trimmed nor folded.
    for (const char* id : {"Qwen-Coder-7b", " qwen-coder-7b", "qwen-coder-7b ", ""}) {
        EXPECT_EQ(find_model_spec(catalog, id).error(), "Choose a supported local model.") << id;
    }
}

TEST(LocalModelsDir, CreatesAPrivateFolderAndRefusesALink) {
    TempDir data;
    auto folder = local_models_dir(data.path());
    ASSERT_TRUE(folder) << folder.error();
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Deleted while running: the next call makes it again.
    std::filesystem::remove_all(*folder);
    ASSERT_TRUE(local_models_dir(data.path()));
    EXPECT_TRUE(std::filesystem::is_directory(*folder));

    TempDir other;
    std::filesystem::remove_all(*folder);
    // The link leads to a real directory, so a check that followed links would accept it.
    std::filesystem::create_directory_symlink(other.path(), *folder);
    EXPECT_EQ(local_models_dir(data.path()).error(), "The local model folder must be a real directory.");
    // The argument is itself an expected value. When finding the data folder failed, its error is
    // replaced by a fixed sentence and "no home" is not passed on.
    EXPECT_EQ(local_models_dir(std::unexpected(std::string("no home"))).error(), "Local model storage is unavailable.");
}

TEST(ModelIsVerified, NeedsTheExactSizeAndRecord) {
    TempDir folder;
    const auto spec = small_spec();
    const auto model = folder / spec.filename;
    const auto record = folder / "test-model.verified";
    write_file(model, "0123456789");
    EXPECT_FALSE(model_is_verified(folder.path(), spec));  // no record yet
    write_file(record, digest);
    EXPECT_TRUE(model_is_verified(folder.path(), spec));

    struct Case {
        const char* what;
        std::string model_bytes;
        std::string record_bytes;
    };
    // The first three cases keep a good model and spoil the record; the last two keep a good
    // record and miss the size of 10 by one byte each way.
    const Case cases[] = {
        {"record with a line end", "0123456789", digest + "\n"},
        {"upper-case record", "0123456789", std::string(63, 'A') + "B"},
        {"one wrong digit", "0123456789", std::string(63, 'a') + "c"},
        {"model one byte short", "012345678", digest},
        {"model one byte long", "0123456789X", digest},
    };
    for (const auto& c : cases) {
        write_file(model, c.model_bytes);
        write_file(record, c.record_bytes);
        EXPECT_FALSE(model_is_verified(folder.path(), spec)) << c.what;
    }

    // A link to a correct file never counts.
    write_file(folder / "real.gguf", "0123456789");
    // Puts the good digest in place, so the link is the only reason left for the refusal.
    write_file(record, digest);
    std::filesystem::remove(model);
    std::filesystem::create_symlink(folder / "real.gguf", model);
    EXPECT_FALSE(model_is_verified(folder.path(), spec));
    EXPECT_EQ(model_file_identity(model).error(), "The local model must be a regular file.");
    EXPECT_EQ(model_file_identity(folder / "absent.gguf").error(), "Download the model first.");
}

TEST(ModelFileIdentity, ChangesWhenTheFileIsTouched) {
    TempDir folder;
    const auto model = folder / "m.gguf";
    write_file(model, "abc");
    auto first = model_file_identity(model);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 3u);
    EXPECT_EQ(*model_file_identity(model), *first);
    // Leaves the access time alone and moves the modified time five seconds on. Size and content
    // stay the same, so the size alone could not tell the two identities apart.
    struct timespec times[2] = {{0, UTIME_OMIT}, {first->modified.seconds + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, model.c_str(), times, 0), 0);
    EXPECT_NE(*model_file_identity(model), *first);
}

TEST(SystemMemory, CountsOnlineBlocksOrRoundsMemTotalUp) {
    TempDir sys;
    // The block size is hexadecimal text: 8000000 is 134,217,728 bytes, or 128 MiB. Three of the
    // four blocks are online, which gives 384 MiB.
    write_file(sys / "block_size_bytes", "8000000\n");
    for (int i = 0; i < 4; ++i) {
        std::filesystem::create_directory(sys / ("memory" + std::to_string(i)));
        write_file(sys / ("memory" + std::to_string(i)) / "state", i == 3 ? "offline\n" : "online\n");
    }
    // Has the prefix but no number after it, and must not disturb the count.
    std::filesystem::create_directory(sys / "memoryx");
    EXPECT_EQ(detail::memory_from_blocks(sys.path()), 3u * 0x8000000u);
    EXPECT_EQ(detail::memory_from_blocks(sys / "absent"), 0u);

    // A 16 GiB machine reports a little less than 16 GiB in MemTotal.
    EXPECT_EQ(detail::memory_from_meminfo("MemFree: 1 kB\nMemTotal:       16303284 kB\n"), std::uint64_t{16} << 30);
    // Exactly 16 GiB stays 16 and is not pushed up to the next step, while the 16303284 kB above,
    // about 15.55 GiB, becomes 16.
    EXPECT_EQ(detail::memory_from_meminfo("MemTotal: 16777216 kB\n"), std::uint64_t{16} << 30);
    EXPECT_EQ(detail::memory_from_meminfo("nothing here\n"), 0u);
    EXPECT_GT(system_memory_gb(), 0u);
}

TEST(AssistantStatus, ReportsEveryModelFromDiskAndTheSlot) {
    TempDir data;
    auto spec = small_spec();
    LocalModels models({spec, model_catalog()[0]});
    assistant::Assistant assistant;
    auto status = assistant_status_snapshot(models, assistant, data.path());
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(status->models.size(), 2u);
    EXPECT_FALSE(status->busy);
    const auto json = model::write_json_value(*status);
    // Compares the whole text, so member order counts as well. The second model is filled in from
    // its own JSON, which leaves only the first one spelled out.
    EXPECT_EQ(json.dump(),
              R"({"models":[{"id":"test","label":"Test","memoryGB":8,"bytes":10,"filename":"test-model.gguf","sha256":")" +
                  digest + R"(","url":"https://127.0.0.1/test-model.gguf","present":false,"ready":false,"phase":"missing",)"
                           R"("downloaded":0,"error":null},)" +
                  model::write_json_value(status->models[1]).dump() + R"(],"busy":false,"memoryGB":)" +
                  std::to_string(system_memory_gb()) + "}");

    // Installed by an earlier run: ready without any download in this one.
    write_file(data / "local-models" / spec.filename, "0123456789");
    write_file(data / "local-models" / "test-model.verified", digest);
    status = assistant_status_snapshot(models, assistant, data.path());
    EXPECT_EQ(status->models[0].phase, "ready");
    // Nothing was downloaded in this run; the count equals the full ten bytes of the spec.
    EXPECT_EQ(status->models[0].downloaded, 10u);

    // A stored failure wins over the files; a stored "ready" whose record went does not.
    ModelStatus failed{spec, true, false, "error", 4, std::string("The model download was interrupted. Retry the download.")};
    (**models.download_states.lock())[spec.id] = failed;
    // The good model and record are still on disk, so without the stored state this would say
    // "ready". The guard from lock() ended with the statement above, before the snapshot is taken.
    EXPECT_EQ(assistant_status_snapshot(models, assistant, data.path())->models[0].phase, "error");
    ModelStatus ready{spec, true, true, "ready", 10, std::nullopt};
    (**models.download_states.lock())[spec.id] = ready;
    std::filesystem::remove(data / "local-models" / "test-model.verified");
    status = assistant_status_snapshot(models, assistant, data.path());
    EXPECT_EQ(status->models[0].phase, "missing");
    // The ten-byte model is still there and only its record went, so present stays true while the
    // phase falls back to "missing".
    EXPECT_TRUE(status->models[0].present);

    (**assistant.requests.lock()).running = assistant::RunningRequest{"main", "request-1"};
    // Filling the running slot is enough to turn busy on; the first snapshot, with the slot empty,
    // had it off.
    EXPECT_TRUE(assistant_status_snapshot(models, assistant, data.path())->busy);
}

}  // namespace
}  // namespace sorvel::local_model
