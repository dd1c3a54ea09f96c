/*
 * Unpacks a gzip-compressed tar held in memory into a fresh private folder and accepts it only if
 * three checks pass. extract_entries validates each entry before writing it and keeps the
 * archive's own bytes of a few named files in SignedFiles. The broker, identity and manifest
 * checks read those copies, and the manifest check also hashes the files on disk against the
 * listed digests. An UnpackedUpdate owns the folder, so a failed check removes it again.
 * verify_update_archive runs the same steps and keeps only the verdict.
 */
#include "updates/archive_check.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include "platform/random.hpp"
#include "platform/sha256.hpp"
#include "platform/temporary_file.hpp"
#include "updates/build_identity.hpp"

namespace sorvel::updates {
namespace {

namespace fs = std::filesystem;
using Unexpected = std::unexpected<std::string>;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

constexpr std::size_t random_suffix = 6;
// Entries are written to absolute paths built from their checked components
// inside the private folder; links on the way and ".." are still refused.
constexpr int disk_flags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT;

// The entry's path as plain names: repeated slashes and inner "." are
// dropped; an absolute path, a leading ".", "..", or nothing at all is not.
std::optional<std::vector<std::string>> path_components(std::string_view path) {
    if (path.empty() || path.starts_with('/')) return std::nullopt;
    std::vector<std::string> parts;
    bool first = true;
    while (!path.empty()) {
        const auto slash = path.find('/');
        // With no slash left, find gives npos and substr takes the whole rest; the break below
        // then ends the loop.
        const auto part = path.substr(0, slash);
        // For example "a/./b//c/" yields a, b, c, while "./a" and "a/../b" are refused.
        if (part == ".." || (first && part == ".")) return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        first = false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// Hashes in blocks of 65536 bytes, so memory use does not grow with the file. nullopt means that
// the file could not be read or hashed, which check_manifest treats like a wrong digest.
std::optional<std::string> sha256_hex_of_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // A short last block sets eofbit and failbit but not badbit, so only a real I/O error
        // stops here; gcount gives the length of that last block.
        if (in.bad()) return std::nullopt;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount())) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned k = 0; k < length; ++k) {
        // High half first, so the byte 0x3f gives "3f".
        text += hex[digest[k] >> 4];
        text += hex[digest[k] & 15];
    }
    return text;
}

std::string sha256_hex_of_text(std::string_view text) {
    platform::Sha256 hash;
    hash.update(text);
    return hash.finish_hex();
}

std::expected<fs::path, std::string> private_folder(const fs::path& parent) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto candidate = parent / (".tmp" + platform::random_alphanumeric(random_suffix));
        // mkdir fails on an existing name rather than taking it over, so the folder is new, and
        // mode 0700 keeps other users out. Only a name clash is tried again, up to 64 attempts in
        // all.
        if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
        if (errno != EEXIST) break;
    }
    return Unexpected("Cannot create the update verification folder.");
}

// The files whose bytes the checks take from the archive itself (which the
// signature covers) rather than from the unpacked copy on disk, which another
// process of the user could change while it is checked.
struct SignedFiles {
    std::map<std::string, std::string> bytes;  // by path inside the top folder

    // extract_entries captures just these paths, so a check that needs the signed bytes of another
    // file must have its path added here, or find() returns null.
    static bool wanted(std::string_view relative) {
        return relative == update_broker_path || relative == update_identity_path || relative == update_manifest_path;
    }
    // Null means that the archive held no such file; an empty file gives a pointer to an empty
    // string. The pointer refers into the map, so it must not outlive this object.
    const std::string* find(std::string_view relative) const {
        const auto found = bytes.find(std::string(relative));
        return found == bytes.end() ? nullptr : &found->second;
    }
};

// Copies the data of the current entry to the disk writer and, when captured is set, into that
// string as well. The block belongs to the reader and is valid only until the next read, so both
// copies are made at once.
std::expected<void, std::string> copy_data(archive* in, archive* out, std::string* captured) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        const int read = archive_read_data_block(in, &block, &size, &offset);
        // Here ARCHIVE_EOF ends this entry's data, not the archive.
        if (read == ARCHIVE_EOF) return {};
        // Filter 0 counts bytes after decompression, headers and padding included, so a small
        // archive that inflates far beyond the limit is stopped while it is being read.
        if (archive_filter_bytes(in, 0) > static_cast<la_int64_t>(update_expanded_limit)) {
            return Unexpected(expanded_too_large);
        }
        if (read != ARCHIVE_OK) return Unexpected("Invalid update archive entry.");
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
            return Unexpected("The update could not be extracted.");
        }
        if (captured) {
            // Sparse entries never occur in these files; holes read as zeros.
            if (static_cast<std::size_t>(offset) > captured->size()) captured->resize(static_cast<std::size_t>(offset), '\0');
            captured->append(static_cast<const char*>(block), size);
        }
    }
}

// Walks every entry in order, checking it before anything of it is written.
std::expected<void, std::string> extract_entries(std::string_view bytes, const fs::path& folder, SignedFiles& signed_files) {
    Reader in(archive_read_new(), archive_read_free);
    Writer out(archive_write_disk_new(), archive_write_free);
    if (!in || !out) return Unexpected("The update could not be extracted.");
    // Only gzip and tar are enabled, so libarchive does not recognise any other compression or
    // format.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), disk_flags);
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return Unexpected("Invalid update archive entry.");
    }
    std::set<std::vector<std::string>> seen;
    std::uint64_t expanded = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int next = archive_read_next_header(in.get(), &entry);
        // Tested before the result of the header read, so an oversized stream is reported as too
        // large even where its next header is also bad.
        if (archive_filter_bytes(in.get(), 0) > static_cast<la_int64_t>(update_expanded_limit)) {
            return Unexpected(expanded_too_large);
        }
        if (next == ARCHIVE_EOF) break;
        // The count includes the base layer that supplies the raw bytes: a gzip stream gives 2 and
        // a plain tar 1, which is refused. Warnings are refused as well, since only ARCHIVE_OK
        // passes.
        if (next != ARCHIVE_OK || archive_filter_count(in.get()) < 2) return Unexpected("Invalid update archive entry.");
        const char* name = archive_entry_pathname(entry);
        auto parts = path_components(name ? name : "");
        if (!parts || parts->front() != update_top_folder) return Unexpected(unsupported_entries);
        // The set holds split names, so "top/a" and "top//a" are the same path and the second is
        // refused. Folders count towards the entry limit too.
        if (!seen.insert(*parts).second || seen.size() > update_entry_limit) return Unexpected(unsupported_entries);
        const auto type = archive_entry_filetype(entry);
        // A hard link can appear as a regular file, so the link fields are tested besides the
        // type.
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
            return Unexpected(unsupported_entries);
        }
        if ((archive_entry_perm(entry) & update_forbidden_mode_bits) != 0) return Unexpected(unsupported_entries);
        const la_int64_t size = archive_entry_size(entry);
        if (size < 0) return Unexpected("Invalid update archive entry.");
        // Unsigned addition wraps, and a wrapped total could slip under the limit, so the sum is
        // tested before it is stored.
        if (expanded + static_cast<std::uint64_t>(size) < expanded) return Unexpected("Update archive size overflow.");
        expanded += static_cast<std::uint64_t>(size);
        // The sizes declared in the headers are summed apart from the decompressed bytes, so an
        // entry that claims too much is refused before its file is created.
        if (expanded > update_expanded_limit) return Unexpected(expanded_too_large);
        fs::path destination = folder;
        for (const auto& part : *parts) destination /= part;
        archive_entry_set_pathname(entry, destination.c_str());
        // Only the nine permission bits reach the disk; setuid, setgid and sticky are masked off.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return Unexpected("The update could not be extracted.");
        if (type == AE_IFREG) {
            std::string relative;
            // Starts at 1 to leave out the top folder: the parts top, bin, x give "bin/x", the
            // form in which SignedFiles and the manifest name files.
            for (std::size_t k = 1; k < parts->size(); ++k) relative += (k > 1 ? "/" : "") + (*parts)[k];
            // operator[] creates the entry before any data arrives, so an empty file is still
            // found later. The pointer stays valid because map nodes do not move.
            std::string* captured = SignedFiles::wanted(relative) ? &signed_files.bytes[relative] : nullptr;
            if (auto copied = copy_data(in.get(), out.get(), captured); !copied) return copied;
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return Unexpected("The update could not be extracted.");
    }
    // libarchive can put off the times and modes of folders until the close, so its result counts
    // as part of the extraction.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return Unexpected("The update could not be extracted.");
    return {};
}

std::expected<void, std::string> check_broker(const SignedFiles& signed_files, std::string_view carried) {
    const auto* bytes = signed_files.find(update_broker_path);
    if (!bytes) return Unexpected("The update is missing its credential helper.");
    // The whole content is compared with the caller's copy, length included, so an update cannot
    // bring a different helper.
    if (*bytes != carried) return Unexpected("The update changed the frozen credential helper.");
    return {};
}

std::expected<void, std::string> check_identity(const fs::path& tree, const SignedFiles& signed_files,
                                               std::string_view version) {
    std::error_code error;
    // symlink_status does not follow links, so a link in place of the executable is not a regular
    // file. A missing file fails the same way, which is why error needs no test of its own.
    if (!fs::is_regular_file(fs::symlink_status(tree / update_executable_path, error))) return Unexpected(identity_differs);
    const auto* text = signed_files.find(update_identity_path);
    if (!text) return Unexpected("The update metadata could not be read.");
    const auto identity = read_build_identity(*text);
    // A readable identity of another version is refused too, so the archive must be the very
    // version the caller named.
    if (!identity || identity->version != version) return Unexpected(identity_differs);
    return {};
}

// Every regular file but the manifest itself must be listed once, by its
// plain path, with its digest, and every listed file must exist: nothing
// missing, nothing extra.
std::expected<void, std::string> check_manifest(const fs::path& tree, const SignedFiles& signed_files) {
    const auto* text = signed_files.find(update_manifest_path);
    if (!text) return Unexpected(not_accepted);
    std::map<std::string, std::string> listed;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        // line still points into the captured text after rest moves on. A last line without a
        // newline leaves rest empty, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        // "<64 hex digits>  <path>" as sha256sum writes it ("*" marks binary mode).
        if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return Unexpected(not_accepted);
        std::string digest(line.substr(0, 64));
        // Digits are folded to lower case because sha256_hex_of_file writes them so and the
        // digests are compared as text. The cast keeps negative char values out of tolower.
        for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) return Unexpected(not_accepted);
        // 64 digits and two separators come before the path, so it starts at 66 and the shortest
        // valid line has 67 characters.
        auto path = line.substr(66);
        if (path.starts_with("./")) path.remove_prefix(2);
        const auto parts = path_components(path);
        std::string plain;
        for (const auto& part : parts.value_or(std::vector<std::string>{})) plain += (plain.empty() ? "" : "/") + part;
        // Only the plain spelling passes: "a//b" is rebuilt as "a/b" and differs. emplace fails on
        // a path listed twice, even with the same digest.
        if (!parts || plain != path || !listed.emplace(plain, digest).second) return Unexpected(not_accepted);
    }
    std::error_code error;
    std::size_t found = 0;
    for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        // The path below tree with forward slashes, to match the keys of listed.
        const auto relative = it->path().lexically_relative(tree).generic_string();
        // The manifest cannot hold its own digest, so it is not counted. If it lists itself, found
        // stays one short and the update is refused.
        if (relative == update_manifest_path) continue;
        const auto listing = listed.find(relative);
        if (listing == listed.end()) return Unexpected(not_accepted);
        const auto digest = sha256_hex_of_file(it->path());
        if (!digest || *digest != listing->second) return Unexpected(not_accepted);
        ++found;
    }
    // Each counted file was listed and the walk meets a path once, so equal counts prove that no
    // listed file is missing: three listed and two found is refused. error is tested too, because
    // a walk that breaks off leaves the loop just like a finished one.
    if (error || found != listed.size()) return Unexpected(not_accepted);
    return {};
}

fs::path user_temporary_folder() {
    // A relative or empty TMPDIR is passed over, so the folder does not depend on the working
    // directory.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir == '/') return tmpdir;
    return "/tmp";
}

}  // namespace

UnpackedUpdate::~UnpackedUpdate() {
    // An empty folder_ means that there is nothing to remove; the test keeps an empty path from
    // reaching remove_tree.
    if (!folder_.empty()) platform::remove_tree(folder_);
}

std::expected<UnpackedUpdate, std::string> unpack_update_archive(std::string_view archive, std::string_view version,
                                                                 std::string_view carried_broker,
                                                                 const fs::path& parent) {
    auto folder = private_folder(parent);
    if (!folder) return std::unexpected(std::move(folder.error()));
    SignedFiles signed_files;
    if (auto extracted = extract_entries(archive, *folder, signed_files); !extracted) {
        // Exists only for its destructor, which removes the partly written folder on return.
        UnpackedUpdate dropped(*folder);
        return std::unexpected(extracted.error());
    }
    const auto* manifest_text = signed_files.find(update_manifest_path);
    // Built before the checks, so each early return below deletes the folder. Without a manifest
    // the digest is empty, but check_manifest then refuses the update, so that object is not
    // returned.
    UnpackedUpdate unpacked(*folder, manifest_text ? sha256_hex_of_text(*manifest_text) : std::string());
    if (auto broker = check_broker(signed_files, carried_broker); !broker) return std::unexpected(broker.error());
    if (auto identity = check_identity(unpacked.tree(), signed_files, version); !identity) {
        return std::unexpected(identity.error());
    }
    if (auto manifest = check_manifest(unpacked.tree(), signed_files); !manifest) return std::unexpected(manifest.error());
    return unpacked;
}

std::expected<void, std::string> verify_update_archive(std::string_view archive, std::string_view version,
                                                       std::string_view carried_broker) {
    // The unpacked tree is removed when this local goes out of scope.
    auto unpacked = unpack_update_archive(archive, version, carried_broker, user_temporary_folder());
    if (!unpacked) return std::unexpected(std::move(unpacked.error()));
    return {};
}

}  // namespace sorvel::updates
