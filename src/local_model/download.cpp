/*
 * Downloads a model into a temporary file and installs it only once its size and digest match the
 * catalogue entry. download_model claims the assistant slot, runs transfer as a blocking job, and
 * then derives the final status from what is on disk. Inside transfer, the head handler opens the
 * file, the chunk handler counts, writes and hashes, and verify_and_install_model renames the
 * model and then its record into place. One ModelStatus is shared between the coroutine and the
 * job, which is sound because the coroutine is suspended while the job runs. remove_model claims
 * the same slot and undoes the installation.
 */
#include "local_model/download.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "assistant/slot.hpp"
#include "local_model/state.hpp"
#include "local_model/storage.hpp"
#include "platform/atomic_file.hpp"
#include "platform/http_client.hpp"

namespace sorvel::local_model {
namespace {

using Clock = std::chrono::steady_clock;

bool https_address(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
        if (c != scheme[i]) return false;
    }
    return true;
}

// The network side and every write, on one blocking-pool thread: reading
// alternates with writing, so at most one chunk is held besides curl's buffers.
std::expected<void, std::string> transfer(ModelWork& work, const std::filesystem::path& folder, const ModelSpec& spec,
                                          const std::shared_ptr<CancelSignal>& cancel, ModelStatus& status) {
    if (cancel->raised()) return std::unexpected(operation_canceled);
    if (!https_address(spec.url)) return std::unexpected(not_connected);

    platform::HttpWaker waker;
    // Raising the signal wakes the exchange, so a cancel takes effect even while no chunk arrives;
    // the handler keeps its own copy of the waker.
    cancel->on_raise([waker]() mutable { waker.wake(); });
    platform::HttpRequest request;
    request.url = spec.url;
    request.connect_limit = download_connect_limit;
    request.total_limit = download_total_limit;
    request.follow_redirects = true;
    request.ca_file = work.models.download.ca_file;

    std::optional<platform::TemporaryFile> file;
    platform::Sha256 hash;
    // A handler that returns false puts its reason here first, and the stopped case below turns it
    // into the result.
    std::string failure;
    auto last_publication = Clock::now();
    platform::HttpHandlers handlers;
    handlers.on_head = [&](const platform::HttpResponseHead& head) {
        if (head.status >= 400 && head.status <= 599) {
            failure = host_failed;
            return false;
        }
        // A host that states a different length is turned away before a file is made. When no
        // length is stated, the running count and the final size check do the work.
        if (head.content_length && *head.content_length != spec.bytes) {
            failure = size_differs;
            return false;
        }
        auto created = create_download_file(folder);
        if (!created) {
            failure = created.error();
            return false;
        }
        file = std::move(*created);
        // The hash starts anew together with the file, so that it covers exactly the bytes in that
        // file.
        hash = platform::Sha256();
        last_publication = Clock::now();
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        if (cancel->raised()) {
            failure = operation_canceled;
            return false;
        }
        status.downloaded += chunk.size();
        // Counted before writing, so the excess never reaches the disk: with 1000 pinned bytes and
        // 900 received, a chunk of 200 makes 1100 and stops the transfer.
        if (status.downloaded > spec.bytes) {
            failure = exceeds_pinned_size;
            return false;
        }
        if (!file) {
            failure = state_lost;
            return false;
        }
        if (auto written = write_model_chunk(*file, hash, chunk); !written) {
            failure = written.error();
            return false;
        }
        // Chunks can arrive far more often than windows need news, so progress goes out at most
        // once per progress_interval.
        if (Clock::now() - last_publication >= progress_interval) {
            publish_download_progress(work.models, work.assistant, work.events, work.data_directory, status);
            last_publication = Clock::now();
        }
        return true;
    };

    auto exchange = platform::http_exchange(request, handlers, waker);
    if (!exchange) {
        switch (exchange.error()) {
            case platform::HttpFailure::client: return std::unexpected(client_not_started);
            case platform::HttpFailure::unreachable: return std::unexpected(not_connected);
            case platform::HttpFailure::broken: return std::unexpected(interrupted);
            case platform::HttpFailure::woken: return std::unexpected(download_canceled);
            // A stop with no recorded reason still needs a sentence, hence the fallback.
            case platform::HttpFailure::stopped: return std::unexpected(failure.empty() ? interrupted : failure);
        }
    }
    // A cancel raised after the last chunk is still honoured here, before anything is installed.
    if (cancel->raised()) return std::unexpected(operation_canceled);
    // An exchange can succeed without a file having been opened; there is then nothing to verify.
    if (!file) return std::unexpected(state_lost);
    status.phase = "verifying";
    publish_download_progress(work.models, work.assistant, work.events, work.data_directory, status);
    return verify_and_install_model(std::move(*file), std::move(hash), status.downloaded, spec, folder);
}

// Removes a regular file; a missing one is fine, anything else is left alone.
bool remove_regular_file(const std::filesystem::path& path) {
    if (!is_regular_file_no_follow(path)) return true;
    // The file may vanish between the check and the unlink, and ENOENT then counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

std::expected<platform::TemporaryFile, std::string> create_download_file(const std::filesystem::path& folder) {
    auto file = platform::create_temporary_file(folder, ".tmp", 0600);
    // The file is made in the destination folder, so the later rename stays within one directory
    // and need not copy data. Mode 0600 limits it to the owner.
    if (!file) return std::unexpected(no_temporary_file);
    return std::move(*file);
}

std::expected<void, std::string> write_model_chunk(platform::TemporaryFile& file, platform::Sha256& hash,
                                                   std::string_view bytes) {
    // The hash takes the bytes only after a complete write; a failed write ends the download.
    if (!platform::write_file_all(file.fd(), bytes)) return std::unexpected(not_written);
    hash.update(bytes);
    return {};
}

std::expected<void, std::string> verify_and_install_model(platform::TemporaryFile file, platform::Sha256 hash,
                                                          std::uint64_t received, const ModelSpec& spec,
                                                          const std::filesystem::path& folder) {
    // A short transfer is reported as a checksum failure without finishing the hash.
    if (received != spec.bytes) return std::unexpected(checksum_failed);
    const std::string digest = hash.finish_hex();
    if (digest.empty() || digest != spec.sha256) return std::unexpected(checksum_failed);
    // The contents are synced before the rename, so that the final name is not given to data still
    // waiting to be written.
    if (!platform::sync_file(file.fd())) return std::unexpected(not_saved);
    const auto model_path = folder / spec.filename;
    if (!platform::rename_into_place(file.path(), model_path)) return std::unexpected(not_installed);
    // Released only after the rename succeeded; until then the object keeps charge of the
    // temporary path.
    file.release();

    // The record holds the digest and follows the same write, sync and rename steps. It comes
    // after the model, so a failure from here on returns an error although the model file already
    // has its final name.
    auto record = platform::create_temporary_file(folder, ".tmp", 0600);
    if (!record) return std::unexpected(record_not_created);
    if (!platform::write_file_all(record->fd(), digest)) return std::unexpected(record_not_written);
    if (!platform::sync_file(record->fd())) return std::unexpected(record_not_saved);
    const auto record_path = folder / verification_record_name(spec);
    if (!platform::rename_into_place(record->path(), record_path)) return std::unexpected(record_not_installed);
    record->release();
    return {};
}

asio::awaitable<std::expected<void, std::string>> download_model(ModelWork work, std::string window_label,
                                                                 std::string request_id, ModelSpec spec) {
    auto folder = local_models_dir(work.data_directory);
    if (!folder) co_return std::unexpected(folder.error());
    // Three outcomes: an error, an empty optional when the slot is taken, or a guard that holds
    // the slot for as long as it lives.
    auto claim = co_await assistant::begin_assistant_request(work.assistant, window_label, request_id, false);
    if (!claim) co_return std::unexpected(claim.error());
    if (!*claim) co_return std::unexpected(slot_declined);
    std::optional<assistant::AssistantGuard> guard(std::move(**claim));
    // A model that is already verified counts as success, with no transfer and no progress
    // published.
    if (model_is_verified(*folder, spec)) co_return std::expected<void, std::string>{};

    ModelStatus status;
    status.spec = spec;
    status.phase = "downloading";
    publish_download_progress(work.models, work.assistant, work.events, work.data_directory, status);

    const std::shared_ptr<CancelSignal> cancel = guard->cancel();
    const std::filesystem::path models_folder = *folder;
    // The job refers to locals of this coroutine; they live in its frame, which waits for the job
    // to end.
    auto job = [&work, &models_folder, &spec, &cancel, &status] {
        return transfer(work, models_folder, spec, cancel, status);
    };
    auto outcome = co_await command::run_blocking_caught(work.runtime, std::move(job));
    // A job that did not run to its end has no sentence of its own and is reported as interrupted.
    std::expected<void, std::string> result =
        outcome ? std::move(*outcome) : std::expected<void, std::string>(std::unexpect, interrupted);

    // Read once, so that the phase and the error below agree even if a cancel arrives between
    // them.
    const bool cancelled = cancel->raised();
    status.present = is_regular_file_no_follow(models_folder / spec.filename);
    status.ready = model_is_verified(models_folder, spec);
    // The disk decides first: a cancel that came too late to prevent installation still ends as
    // "ready". Otherwise a cancel shows "missing", without an error, and a failure shows "error"
    // with its sentence.
    status.phase = status.ready ? "ready" : cancelled ? "missing" : "error";
    if (result || cancelled) {
        status.error.reset();
    } else {
        status.error = result.error();
    }
    // The guard goes before the last publication, so the slot is no longer held by this download
    // when windows hear of its end.
    guard.reset();
    publish_download_progress(work.models, work.assistant, work.events, work.data_directory, status);
    co_return result;
}

asio::awaitable<std::expected<void, std::string>> remove_model(ModelWork work, std::string window_label,
                                                               std::string request_id, ModelSpec spec) {
    auto claim = co_await assistant::begin_assistant_request(work.assistant, window_label, request_id, false);
    if (!claim) co_return std::unexpected(claim.error());
    if (!*claim) co_return std::unexpected(slot_declined);
    std::optional<assistant::AssistantGuard> guard(std::move(**claim));

    LocalRuntime& runtime = work.models.runtime;
    // Releasing the cache waits for the runtime's lock, which a generation holds until it
    // finishes, so it runs as a blocking job. It comes before the files are removed, so that the
    // runtime drops the model first.
    auto release = [&runtime] {
        runtime.release_model_cache();
        return true;
    };
    (void)co_await command::run_blocking(work.runtime, std::move(release));

    auto folder = local_models_dir(work.data_directory);
    if (!folder) co_return std::unexpected(folder.error());
    if (!remove_regular_file(*folder / spec.filename)) co_return std::unexpected(not_removed);
    if (!remove_regular_file(*folder / verification_record_name(spec))) co_return std::unexpected(not_removed);
    {
        // The remembered download state goes only after both files are gone. The block ends the
        // lock before the status is published.
        auto states = work.models.download_states.lock();
        if (!states) co_return std::unexpected(assistant_unavailable);
        (*states)->erase(spec.id);
    }
    guard.reset();
    publish_status(work.models, work.assistant, work.events, work.data_directory);
    co_return std::expected<void, std::string>{};
}

}  // namespace sorvel::local_model
