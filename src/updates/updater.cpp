/*
 * Carries an update through check, download and installation as three coroutines that share the
 * Updates object. check_updates puts a newer release into the pending slot, download_update adds
 * the verified archive to it, and install_downloaded_update takes the whole entry out. Network,
 * signature, validation and installation work runs as blocking jobs on the runtime, with the
 * coroutine waiting for the result. Failures are logged with their technical cause, while the
 * status and the caller get a fixed sentence.
 */
#include "updates/updater.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include "common/truncate_chars.hpp"
#include "updates/archive_check.hpp"
#include "updates/build_identity.hpp"
#include "updates/install.hpp"
#include "updates/minisign.hpp"

namespace sorvel::updates {
namespace {

// In these phases check_updates and download_update answer the present status and leave the slot
// alone, so a finished download is not replaced.
bool holds_downloaded_update(const UpdateStatus& status) {
    return status.phase == "installing" || status.phase == "preparing" || status.phase == "ready";
}

// The progress of one download, shared with its chunk callback.
struct Progress {
    // Guards the fields below; `published` is empty until the first chunk, which is therefore
    // always reported.
    std::mutex mutex;
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;
    std::optional<std::chrono::steady_clock::time_point> published;
};

}  // namespace

asio::awaitable<std::expected<UpdateStatus, std::string>> check_updates(Updater updater, bool automatic) {
    auto& updates = updater.updates;
    if (!update_status_snapshot(updates).enabled) co_return update_status_snapshot(updates);
    // A check that meets a running operation answers the present status, not an error as
    // download_update does. The slot stays locked until this coroutine ends, also while it waits
    // for the fetch.
    auto slot = updates.pending.lock.try_lock();
    if (!slot) co_return update_status_snapshot(updates);
    if (const auto status = update_status_snapshot(updates); holds_downloaded_update(status)) co_return status;
    {
        // Taken before the status lock that the snapshot needs, as the lock order demands, and
        // dropped at the end of the block, before any waiting. An automatic check 2 hours after
        // the last one (7,200 of 21,600 seconds) ends here; a manual one goes on.
        auto last = updates.last_check.lock();
        if (automatic && last && **last &&
            std::chrono::steady_clock::now() - ***last < automatic_check_interval) {
            co_return update_status_snapshot(updates);
        }
    }
    change_status(updates, updater.publish, [](UpdateStatus& status) {
        status.phase = "checking";
        status.error.reset();
    });
    auto fetch = [settings = updater.settings] { return fetch_release(settings, running_version(), check_time_limit); };
    auto found = co_await command::run_blocking_caught(updater.runtime, std::move(fetch));
    // The outer result is that of the job, the inner one that of fetch_release. `last_check` is
    // set only past this point, so a failed check does not hold back the next automatic one.
    if (!found || !*found) {
        const auto cause = !found ? found.error() : found->error();
        std::fprintf(stderr, "Sorvel update check failed: %s\n", cause.c_str());
        co_return std::unexpected(fail_update(updates, updater.publish, check_failed, false));
    }
    (void)updates.last_check.with([](auto& last) { last = std::chrono::steady_clock::now(); });
    auto& release = **found;
    if (!release) {
        // Emptying the slot makes a later download answer `check_first` instead of fetching a
        // release found earlier.
        updates.pending.value.reset();
        change_status(updates, updater.publish, [](UpdateStatus& status) {
            status.phase = "current";
            status.available_version.reset();
            status.notes.reset();
        });
        co_return update_status_snapshot(updates);
    }
    // Tested before the release enters the slot, because download_update uses the stored address
    // without testing it again.
    if (!safe_download_address(release->url)) {
        co_return std::unexpected(fail_update(updates, updater.publish, unsafe_address, false));
    }
    release->time_limit = download_time_limit;
    change_status(updates, updater.publish, [&](UpdateStatus& status) {
        status.phase = "available";
        status.available_version = release->version;
        status.notes.reset();
        if (release->notes) status.notes = text::truncate_chars(*release->notes, notes_limit);
        status.total.reset();
        status.downloaded = 0;
    });
    // Moves the release away, so it has to follow the status change, which reads its version and
    // notes. Though "available" is already published, the held lock keeps a download from finding
    // the slot unfilled.
    updates.pending.value = PendingUpdate{std::move(*release), std::nullopt};
    co_return update_status_snapshot(updates);
}

asio::awaitable<std::expected<UpdateStatus, std::string>> download_update(Updater updater) {
    auto& updates = updater.updates;
    auto slot = updates.pending.lock.try_lock();
    if (!slot) co_return std::unexpected(std::string(operation_running));
    if (!updates.pending.value) co_return std::unexpected(std::string(check_first));
    if (const auto status = update_status_snapshot(updates); holds_downloaded_update(status)) co_return status;
    change_status(updates, updater.publish, [](UpdateStatus& status) {
        status.total.reset();
        status.phase = "downloading";
        status.downloaded = 0;
        status.error.reset();
    });
    // The job gets its own copy, independent of the slot. After a failure the slot still holds the
    // release without an archive, so the download can be tried again without a new check.
    const Release release = updates.pending.value->release;
    auto progress = std::make_shared<Progress>();
    // Runs inside the blocking job, so it shares the counters through `progress`; `updates` is
    // held by reference and must outlive the job.
    ChunkProgress on_chunk = [progress, &updates, publish = updater.publish](std::size_t length,
                                                                              std::optional<std::uint64_t> announced) {
        const auto now = std::chrono::steady_clock::now();
        bool over = false, publishing = false;
        std::uint64_t downloaded = 0;
        std::optional<std::uint64_t> total;
        {
            std::lock_guard lock(progress->mutex);
            // Saturates instead of wrapping, since a wrapped count would fall below the limit
            // again.
            progress->downloaded = progress->downloaded > UINT64_MAX - length ? UINT64_MAX : progress->downloaded + length;
            progress->total = announced;
            // An announced size of 200,000,000 bytes is over the limit of 134,217,728 and stops
            // the transfer at its first chunk.
            over = progress->downloaded > download_limit || (announced && *announced > download_limit);
            // Chunks arriving at 0, 100 and 160 ms are published at 0 and 160. The values are
            // copied out so that publishing happens without the progress mutex.
            if (!progress->published || now - *progress->published >= progress_interval) {
                publishing = true;
                progress->published = now;
            }
            downloaded = progress->downloaded;
            total = progress->total;
        }
        if (publishing) {
            change_status(updates, publish, [&](UpdateStatus& status) {
                status.downloaded = downloaded;
                status.total = total;
            });
        }
        return !over;
    };
    auto fetch = [release, on_chunk = std::move(on_chunk)]() -> std::expected<std::string, DownloadFailure> {
        auto bytes = download_archive(release, download_limit, on_chunk);
        if (!bytes) return bytes;
        // The signature covers the complete body, so it is checked before the bytes leave the job;
        // a mismatch ends like a failed download.
        if (auto verified = verify_minisign(*bytes, release.signature, release.public_key); !verified) {
            return std::unexpected(DownloadFailure{false, verified.error()});
        }
        return bytes;
    };
    auto downloaded = co_await command::run_blocking_caught(updater.runtime, std::move(fetch));
    // The callback refuses only when the size is over the limit, so `stopped` can be answered as
    // too large.
    if (downloaded && !*downloaded && (*downloaded).error().stopped) {
        co_return std::unexpected(fail_update(updates, updater.publish, download_too_large, false));
    }
    if (!downloaded || !*downloaded) {
        const auto cause = !downloaded ? downloaded.error() : downloaded->error().cause;
        std::fprintf(stderr, "Sorvel update download/signature verification failed: %s\n", cause.c_str());
        co_return std::unexpected(fail_update(updates, updater.publish, download_failed, false));
    }
    auto bytes = std::move(**downloaded);
    // https_get itself would let 134,217,729 bytes through, one more than the limit.
    if (bytes.size() > download_limit) {
        co_return std::unexpected(fail_update(updates, updater.publish, download_too_large, false));
    }
    auto shared_bytes = std::make_shared<const std::string>(std::move(bytes));
    auto validate = [shared_bytes, version = release.version, broker = updater.carried_broker] {
        return verify_update_archive(*shared_bytes, version, broker);
    };
    auto validated = co_await command::run_blocking_caught(updater.runtime, std::move(validate));
    if (!validated) co_return std::unexpected(fail_update(updates, updater.publish, validation_ended, false));
    if (!*validated) {
        std::fprintf(stderr, "Sorvel update package validation failed: %s\n", validated->error().c_str());
        co_return std::unexpected(fail_update(updates, updater.publish, validation_failed, false));
    }
    // The archive is stored before "ready" is published, and only after signature and validation
    // both passed.
    updates.pending.value->archive = *shared_bytes;
    change_status(updates, updater.publish, [](UpdateStatus& status) { status.phase = "ready"; });
    co_return update_status_snapshot(updates);
}

asio::awaitable<std::expected<void, std::string>> install_downloaded_update(Updater updater) {
    auto& updates = updater.updates;
    std::optional<PendingUpdate> taken;
    {
        // The lock is held just long enough to take the update out, not during the installation;
        // whoever looks at the slot meanwhile does not find this update there.
        auto slot = co_await updates.pending.lock.lock();
        taken = std::exchange(updates.pending.value, std::nullopt);
    }
    if (!taken) {
        updates.install_running.store(false);
        co_return std::unexpected(fail_update(updates, updater.publish, downloaded_unavailable, false));
    }
    auto pending = std::make_shared<PendingUpdate>(std::move(*taken));
    auto install = [pending, broker = updater.carried_broker, prefix = updater.install_prefix] {
        return install_update_blocking(*pending, broker, prefix);
    };
    auto installed = co_await command::run_blocking_caught(updater.runtime, std::move(install));
    // The job itself failed, so the update is not put back: the phase becomes "error" and a new
    // check is needed.
    if (!installed) {
        updates.install_running.store(false);
        co_return std::unexpected(fail_update(updates, updater.publish, install_failed, false));
    }
    if (!*installed) {
        std::fprintf(stderr, "Sorvel update installation failed: %s\n", installed->error().c_str());
        {
            // Here the installation reported a failure, so the update goes back for another try.
            // The slot is refilled before "ready" is published and `install_running` cleared, so
            // nobody sees "ready" with an empty slot.
            auto slot = co_await updates.pending.lock.lock();
            updates.pending.value = std::move(*pending);
        }
        updates.install_running.store(false);
        co_return std::unexpected(fail_update(updates, updater.publish, install_failed, true));
    }
    // Success leaves `install_running` and the phase as they are; only the failure answers above
    // clear the flag.
    co_return std::expected<void, std::string>{};
}

}  // namespace sorvel::updates
