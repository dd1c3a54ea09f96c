#pragma once

// A data source's own CA file: read with limits, PEM or DER, and handed to
// libpq as a private PEM copy so that what was checked is what is trusted.

#include <expected>
#include <filesystem>
#include <utility>
#include <string>

#include "model/app_error_form.hpp"

namespace sorvel::postgres {

inline constexpr std::size_t max_ca_file_bytes = 1'048'576;

// The certificates of the file, in file order, as PEM text.
std::expected<std::string, AppError> read_ca_certificates(const std::string& path);

// A PEM file readable only by this user, removed when the value goes.
class PrivateCaFile {
public:
    static std::expected<PrivateCaFile, AppError> write(const std::string& pem);
    PrivateCaFile(PrivateCaFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PrivateCaFile& operator=(PrivateCaFile&&) = delete;
    PrivateCaFile(const PrivateCaFile&) = delete;
    ~PrivateCaFile();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateCaFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace sorvel::postgres
