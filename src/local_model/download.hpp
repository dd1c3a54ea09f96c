/*
 * Declares the two coroutines that commands call, and the three file steps they are built on. A
 * download goes through create_download_file once, write_model_chunk for each chunk and
 * verify_and_install_model at the end, handing the same file and hash along. Each function reports
 * failure as one of the sentences below or as the sentence of a call it made, so a caller can show
 * the error as it stands.
 */
#pragma once

// Putting catalogue models on disk and taking them off again: a pinned HTTPS
// transfer into a temporary file in local-models, hashed while it is written,
// with progress to every window and cancellation, then verification and
// installation with the verification record; and removal.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "assistant/state.hpp"
#include "command/events.hpp"
#include "command/runtime.hpp"
#include "local_model/catalog.hpp"
#include "platform/sha256.hpp"
#include "platform/temporary_file.hpp"

namespace sorvel::local_model {

// A forward declaration is enough, since ModelWork holds only a reference.
struct LocalModels;

inline constexpr std::chrono::seconds download_connect_limit{30};
// One hour for the whole exchange, against 30 seconds for connecting.
inline constexpr std::chrono::seconds download_total_limit{3600};
// The shortest gap between two progress reports of a running transfer; changes of phase are
// published without waiting for it.
inline constexpr std::chrono::milliseconds progress_interval{150};

inline constexpr const char* slot_declined = "The assistant is busy.";
// Used when the cancel woke the exchange itself; operation_canceled is for a cancel noticed
// between steps.
inline constexpr const char* download_canceled = "Download canceled.";
inline constexpr const char* operation_canceled = "Operation canceled.";
inline constexpr const char* client_not_started = "The model download client could not start.";
inline constexpr const char* not_connected = "The model download could not connect. Check your connection and retry.";
inline constexpr const char* host_failed = "The model host could not provide the download. Try again later.";
inline constexpr const char* size_differs = "The model download size differs from the pinned release.";
inline constexpr const char* no_temporary_file = "The model download could not create a temporary file.";
inline constexpr const char* interrupted = "The model download was interrupted. Retry the download.";
inline constexpr const char* exceeds_pinned_size = "The model download exceeds its pinned size.";
inline constexpr const char* not_written = "The model could not be written. Check available disk space and retry.";
inline constexpr const char* state_lost = "The model download state was lost.";
inline constexpr const char* checksum_failed = "The downloaded model failed checksum verification. Retry the download.";
inline constexpr const char* not_saved = "The model download could not be saved.";
inline constexpr const char* not_installed = "The verified model could not be installed.";
inline constexpr const char* record_not_created = "The model verification record could not be created.";
inline constexpr const char* record_not_written = "The model verification record could not be written.";
inline constexpr const char* record_not_saved = "The model verification record could not be saved.";
inline constexpr const char* record_not_installed = "The model verification record could not be installed.";
inline constexpr const char* not_verified = "The downloaded model could not be verified.";
inline constexpr const char* not_removed = "The local model could not be removed.";

// Everything a download or a removal works with.
struct ModelWork {
    // The coroutines copy this struct but not what it refers to, so these four objects must
    // outlive them.
    command::Runtime& runtime;
    const command::Events& events;
    LocalModels& models;
    assistant::Assistant& assistant;
    // May hold an error instead of a path; it comes to light when the models folder is resolved.
    std::expected<std::filesystem::path, std::string> data_directory;
};

// Succeeds at once for a model already verified on disk. The arguments are taken by value because
// the coroutine outlives the call that started it.
asio::awaitable<std::expected<void, std::string>> download_model(ModelWork work, std::string window_label,
                                                                 std::string request_id, ModelSpec spec);

// Succeeds too when the files are already missing. A failure between the two removals leaves the
// verification record behind.
asio::awaitable<std::expected<void, std::string>> remove_model(ModelWork work, std::string window_label,
                                                               std::string request_id, ModelSpec spec);

std::expected<platform::TemporaryFile, std::string> create_download_file(const std::filesystem::path& folder);

// Writes every byte at the file's end, then adds them to the hash.
std::expected<void, std::string> write_model_chunk(platform::TemporaryFile& file, platform::Sha256& hash,
                                                   std::string_view bytes);

// Consumes the file and the hash: finishing the digest ends the hash, and a successful rename ends
// the temporary file. The hash must have seen exactly the bytes written to the file, and
// `received` must be their count.
std::expected<void, std::string> verify_and_install_model(platform::TemporaryFile file, platform::Sha256 hash,
                                                          std::uint64_t received, const ModelSpec& spec,
                                                          const std::filesystem::path& folder);

}  // namespace sorvel::local_model
