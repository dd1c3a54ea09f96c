#pragma once

// The folder local-models in the application data directory, the identity of
// a model file, the verification record that marks a model ready, and the
// machine's memory figure.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "local_model/catalog.hpp"

namespace sorvel::local_model {

inline constexpr const char* storage_unavailable = "Local model storage is unavailable.";
inline constexpr const char* storage_not_created = "Local model storage could not be created.";
inline constexpr const char* folder_not_real = "The local model folder must be a real directory.";
inline constexpr const char* permissions_not_set = "Local model storage permissions could not be set.";
inline constexpr const char* download_first = "Download the model first.";
inline constexpr const char* not_regular_file = "The local model must be a regular file.";
inline constexpr const char* identity_unavailable = "The model identity is unavailable.";

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// What a model file looked like when it was examined; equal identities mean
// the same file in the same state.
struct ModelIdentity {
    std::filesystem::path path;
    FileTime modified;
    std::uint64_t size = 0;
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    FileTime changed;
    bool operator==(const ModelIdentity&) const = default;
};

// `data_directory` joined with "local-models", created when missing, checked
// to be a real directory and set to 0700 on every call.
std::expected<std::filesystem::path, std::string> local_models_dir(
    const std::expected<std::filesystem::path, std::string>& data_directory);

std::expected<ModelIdentity, std::string> model_file_identity(const std::filesystem::path& path);

// The model file has its pinned size and its record holds exactly its digest.
// Metadata and one 64-byte read; never hashes the model.
bool model_is_verified(const std::filesystem::path& folder, const ModelSpec& spec);

// The entry exists and is a regular file (a symbolic link does not count).
bool is_regular_file_no_follow(const std::filesystem::path& path);

// Whole GiB of installed memory, 0 when unknown; computed once per process.
std::uint64_t system_memory_gb();

namespace detail {
// The figure from the sysfs memory blocks (block size times online blocks), in bytes; 0 when unreadable.
std::uint64_t memory_from_blocks(const std::filesystem::path& memory_folder);
// MemTotal of a meminfo text rounded up to the next whole GiB, in bytes; 0 when absent.
std::uint64_t memory_from_meminfo(const std::string& meminfo);
}  // namespace detail

}  // namespace sorvel::local_model
