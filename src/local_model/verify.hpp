#pragma once

// The full SHA-256 check of a model file before the engine first uses it in
// its current state: read in 8 MiB blocks, giving up when the engine's epoch
// moves, the preparation runs past its time limit, or the request is cancelled.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "common/cancel_signal.hpp"
#include "local_model/catalog.hpp"

namespace sorvel::local_model {

inline constexpr std::size_t verify_block_bytes = 8 * 1024 * 1024;
inline constexpr std::chrono::seconds preparation_limit{180};

inline constexpr const char* verify_first = "Download and verify the model before generating queries.";
inline constexpr const char* model_unreadable = "The local model could not be read.";
inline constexpr const char* model_unverifiable = "The local model could not be verified.";
inline constexpr const char* checksum_changed = "The local model checksum changed. Remove it and download it again.";
inline constexpr const char* generation_canceled = "Generation canceled.";
inline constexpr const char* generation_too_long = "Generation took too long. Try a shorter request or the compact model.";

struct VerifyContext {
    const std::atomic<std::uint64_t>* epoch = nullptr;  // the engine's epoch
    std::uint64_t recorded_epoch = 0;
    std::chrono::steady_clock::time_point preparation_start;
    bool test_cancel = true;  // off for inline completion
    std::shared_ptr<CancelSignal> cancel;
};

std::expected<void, std::string> verify_model_before_use(const std::filesystem::path& path, const ModelSpec& spec,
                                                         const VerifyContext& context);

}  // namespace sorvel::local_model
