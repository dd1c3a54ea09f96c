/*
 * Reads a CA file chosen by path, checks that it parses as certificates, and writes PEM text to a
 * temporary file that lives as long as its owner. Reading enforces the file type and size, then
 * picks the PEM or DER parser by content. Both parsers re-encode what OpenSSL understood, so the
 * result holds certificates only, without surrounding text. Callers pass that result to
 * PrivateCaFile::write and must keep the returned object while the path is in use.
 */
#include "postgres/ca_file.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/utf8.hpp"

namespace sorvel::postgres {
namespace {

constexpr std::string_view pem_begin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view pem_end = "-----END CERTIFICATE-----";

AppError os_failure(std::string_view sentence, int error) {
    return app_error_from_message(std::string(sentence) + std::strerror(error));
}

AppError size_failure() {
    return app_error_from_message("The TLS CA certificate must be a regular file no larger than 1 MB.");
}

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// The memory BIO owns the encoded bytes, so they are copied into a string before it is freed on
// return.
std::string to_pem(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(out.get(), certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Expects at least one BEGIN marker, which the caller has checked; otherwise the result would be
// an empty bundle and not an error. One bad block rejects the whole file.
std::expected<std::string, AppError> parse_pem(std::string_view text) {
    std::string bundle;
    std::size_t at = 0;
    while ((at = text.find(pem_begin, at)) != std::string_view::npos) {
        const auto end = text.find(pem_end, at + pem_begin.size());
        if (end == std::string_view::npos) {
            return std::unexpected(app_error_from_message("The TLS CA certificate contains incomplete PEM data."));
        }
        // The block runs from the BEGIN marker through the END marker, and each gets its own BIO,
        // so one read sees exactly one certificate. The int cast below fits because the file is
        // limited to 1,048,576 bytes.
        const auto block = text.substr(at, end + pem_end.size() - at);
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())),
                                                    BIO_free);
        Certificate certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
        if (!certificate) {
            return std::unexpected(app_error_from_message("The TLS CA certificate contains invalid PEM data."));
        }
        bundle += to_pem(certificate.get());
        at = end + pem_end.size();
    }
    return bundle;
}

std::expected<std::string, AppError> parse_der(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* cursor = data;
    Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size())), X509_free);
    // d2i_X509 moves the cursor past what it parsed. A 900-byte certificate in a 910-byte file
    // leaves the cursor 10 bytes short of the end, and the file is refused.
    if (!certificate || cursor != data + bytes.size()) {
        return std::unexpected(
            app_error_from_message("The TLS CA certificate must contain valid PEM or DER certificate data."));
    }
    return to_pem(certificate.get());
}

}  // namespace

std::expected<std::string, AppError> read_ca_certificates(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::unexpected(os_failure("Cannot open the selected TLS CA certificate: ", errno));
    // Checked before opening, because opening a FIFO for reading could block until a writer
    // appears.
    if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > max_ca_file_bytes) {
        return std::unexpected(size_failure());
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_failure("Cannot open the selected TLS CA certificate: ", errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The path may name another file by now, so type and size are checked again on the descriptor
    // that will be read.
    if (::fstat(fd, &status) != 0) {
        return std::unexpected(os_failure("Cannot inspect the selected TLS CA certificate: ", errno));
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > max_ca_file_bytes) {
        return std::unexpected(size_failure());
    }
    // One byte above the limit lets the loop tell a full file from one that is too large:
    // 1,048,576 bytes pass, while a file that grew after the check fills the extra byte and is
    // refused.
    std::string content(max_ca_file_bytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const auto got = ::read(fd, content.data() + filled, content.size() - filled);
        if (got < 0) {
            // An interrupted read took nothing, so it is repeated at the same offset.
            if (errno == EINTR) continue;
            return std::unexpected(os_failure("Cannot read the selected TLS CA certificate: ", errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_ca_file_bytes) {
        return std::unexpected(app_error_from_message("The TLS CA certificate must be no larger than 1 MB."));
    }
    content.resize(filled);
    // Content without a BEGIN marker, or not valid UTF-8, goes to the DER parser, whose error
    // message covers both formats.
    if (text::is_utf8(content) && content.find(pem_begin) != std::string::npos) return parse_pem(content);
    return parse_der(content);
}

std::expected<PrivateCaFile, AppError> PrivateCaFile::write(const std::string& pem) {
    std::error_code ignored;
    auto directory = std::filesystem::temp_directory_path(ignored);
    if (ignored) directory = "/tmp";
    std::string pattern = (directory / "sorvel-ca-XXXXXX").string();
    // mkstemp replaces the X's in the string itself and creates the file with access for its owner
    // only, so the pattern holds the real name afterwards.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::unexpected(os_failure("Cannot read the selected TLS CA certificate: ", errno));
    // Takes ownership before the first write, so a failed write also deletes the partial file on
    // return.
    PrivateCaFile file{std::filesystem::path(pattern)};
    std::size_t written = 0;
    while (written < pem.size()) {
        const auto put = ::write(fd, pem.data() + written, pem.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(os_failure("Cannot read the selected TLS CA certificate: ", error));
        }
        written += static_cast<std::size_t>(put);
    }
    ::close(fd);
    return file;
}

PrivateCaFile::~PrivateCaFile() {
    // A moved-from object has an empty path, so only the last holder deletes the file.
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

}  // namespace sorvel::postgres
