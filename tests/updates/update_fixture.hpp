/*
 * Builds the inputs of the update tests: install_tree makes the entries with a manifest of their
 * hashes, make_archive turns entries into one string of bytes, and SigningKey signs such bytes and
 * gives the public key to check them with. Entries may be edited until the archive is made. The
 * signature covers the archive's exact bytes, so it has to be made last, and a later change to the
 * archive makes it invalid.
 */
#pragma once

// Update archives and signatures for the updater's tests: install trees
// written with libarchive, signed with the minisign program and a throw-away key.

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::testing {

struct ArchiveEntry {
    std::string path;
    std::string content;
    unsigned type = AE_IFREG;
    unsigned mode = 0644;
    std::string link;            // symlink target
    la_int64_t stated_size = -1;  // a header size other than the content's
};

inline std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    // Each byte gives two lowercase digits, high half first: 0xAF becomes "af", and the 32 bytes
    // of a digest give 64 characters.
    for (unsigned k = 0; k < length; ++k) text += {hex[digest[k] >> 4], hex[digest[k] & 15]};
    return text;
}

// A gzip-compressed pax archive of the entries, in order.
inline std::string make_archive(const std::vector<ArchiveEntry>& entries, bool gzip = true) {
    std::vector<char> buffer(1 << 20);
    std::string out;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    if (gzip) archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    // libarchive hands its output to the callback block by block. Returning the full size reports
    // the block as taken whole; less would mean a partial write.
    archive_write_open(
        writer.get(), &out, nullptr,
        [](archive*, void* target, const void* data, size_t size) -> la_ssize_t {
            static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_filetype(entry.get(), item.type);
        archive_entry_set_perm(entry.get(), item.mode);
        if (item.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), item.link.c_str());
        // For a regular file a stated size of 0 or more wins over the content's length. With the
        // content "abc" the header says 3 for -1 and 10 for a stated size of 10. Other types get
        // 0.
        const la_int64_t size = item.type == AE_IFREG ? (item.stated_size >= 0 ? item.stated_size
                                                                                : static_cast<la_int64_t>(item.content.size()))
                                                      : 0;
        archive_entry_set_size(entry.get(), size);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error("archive header");
        if (!item.content.empty()) archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    // Closing writes the end of the archive and flushes what the gzip filter still holds, so it
    // has to come before the return.
    archive_write_close(writer.get());
    return out;
}

inline ArchiveEntry folder_entry(std::string path) { return {std::move(path), "", AE_IFDIR, 0755, "", -1}; }
inline ArchiveEntry file_entry(std::string path, std::string content, unsigned mode = 0644) {
    return {std::move(path), std::move(content), AE_IFREG, mode, "", -1};
}

inline std::string build_identity(const std::string& version) {
    return R"({"version":")" + version + R"(","revision":")" + std::string(40, 'a') + R"(","sourceHash":")" +
           std::string(64, 'b') + R"(","dirty":false})";
}

// A complete install tree "sorvel/" of `version` carrying `broker`, its
// manifest listing every file; `extra` entries are added after the manifest
// was computed (they are not listed), `unlisted` files are left out of it.
inline std::vector<ArchiveEntry> install_tree(const std::string& version, const std::string& broker,
                                              std::vector<ArchiveEntry> extra = {},
                                              const std::vector<std::string>& unlisted = {}) {
    std::vector<ArchiveEntry> entries = {
        folder_entry("sorvel"), folder_entry("sorvel/bin"), folder_entry("sorvel/libexec"),
        folder_entry("sorvel/libexec/sorvel"), folder_entry("sorvel/share"), folder_entry("sorvel/share/sorvel"),
        file_entry("sorvel/bin/sorvel", "#!/bin/sh\necho Sorvel " + version + "\n", 0755),
        file_entry("sorvel/libexec/sorvel/sorvel-credentials", broker, 0755),
        file_entry("sorvel/share/sorvel/Sorvel-build.json", build_identity(version)),
    };
    std::string manifest;
    for (const auto& entry : entries) {
        if (entry.type != AE_IFREG) continue;
        // Manifest paths are relative to the tree: "sorvel/bin/sorvel" is listed as "bin/sorvel".
        // The hash, two spaces and the path are the line layout of sha256sum.
        const auto relative = entry.path.substr(std::string("sorvel/").size());
        if (std::find(unlisted.begin(), unlisted.end(), relative) != unlisted.end()) continue;
        manifest += sha256_hex(entry.content) + "  " + relative + "\n";
    }
    // The manifest is added after the loop because it cannot hold its own hash. Without extra
    // entries it is the last entry, and a test that edits it through back() relies on that.
    entries.push_back(file_entry("sorvel/share/sorvel/Sorvel-files.sha256", manifest));
    for (auto& entry : extra) entries.push_back(std::move(entry));
    return entries;
}

// A throw-away minisign key pair made with the minisign program.
class SigningKey {
public:
    SigningKey() {
        const auto command = "minisign -G -W -f -p '" + (dir_ / "key.pub").string() + "' -s '" +
                             (dir_ / "key.sec").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign -G failed");
    }
    // The public key file's base64 line, as the build setting holds it.
    std::string public_key() const {
        const auto text = read_file(dir_ / "key.pub");
        // The first line is a comment, so the key starts after the first newline. A 2-byte
        // algorithm mark, an 8-byte key id and the 32-byte key make 42 bytes, which take 42 / 3 *
        // 4 = 56 base64 characters.
        return text.substr(text.find('\n') + 1, 56);
    }
    // The .sig file's text for the bytes; legacy: the "Ed" form without prehashing.
    std::string sign(std::string_view bytes, bool legacy = false, const std::string& comment = "sorvel test") const {
        // minisign signs files, so the bytes go through one and the signature appears beside it as
        // signed.minisig. Each call reuses both names. The comment goes into the shell command
        // between single quotes, so it must not contain one.
        const auto file = dir_ / "signed";
        write_file(file, bytes);
        const auto command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir_ / "key.sec").string() +
                             "' -m '" + file.string() + "' -t '" + comment + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign -S failed");
        return read_file(dir_ / "signed.minisig");
    }

private:
    TempDir dir_;
};

}  // namespace sorvel::testing
