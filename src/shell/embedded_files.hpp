#pragma once

// The interface's build folder, embedded in the executable at build time.

#include <cstddef>
#include <span>
#include <string_view>

namespace sorvel::shell {

// One file of the interface's build folder, compressed as one Brotli stream.
struct EmbeddedFile {
    std::string_view key;      // "/index.html", "/assets/<module>-<hash>.<ext>"
    std::string_view content;  // Brotli
    std::size_t size;          // uncompressed bytes
};

// Generated at build time from the interface's build folder, sorted by key.
std::span<const EmbeddedFile> embedded_files();

// The CSP hash sources of the embedded scripts, sorted.
std::span<const std::string_view> embedded_script_hashes();

}  // namespace sorvel::shell
