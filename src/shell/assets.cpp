/*
 * Answers a request path with one embedded file, unpacked and labelled for sending. The path
 * becomes a key, a chain of ever looser lookups picks the file, and the content type and page flag
 * come from the key that was found, not from the path asked for. Nothing is cached, so each
 * request unpacks its file again.
 */
#include "shell/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "shell/embedded_files.hpp"

namespace sorvel::shell {
namespace {

const EmbeddedFile* find(std::string_view key) {
    const auto files = embedded_files();
    auto it = std::lower_bound(files.begin(), files.end(), key,
                               [](const EmbeddedFile& file, std::string_view wanted) { return file.key < wanted; });
    // The search needs the table sorted by key. It stops at the first key not below the wanted
    // one, which may be a different key.
    if (it == files.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(file.content.size(),
                                                reinterpret_cast<const uint8_t*>(file.content.data()), &size,
                                                reinterpret_cast<uint8_t*>(out.data()));
    // The size goes in as the buffer's capacity and comes back as the bytes written, so a stream
    // shorter than the table says is refused too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) return std::nullopt;
    return out;
}

}  // namespace

std::string content_type_for(std::string_view key) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js") || key.ends_with(".mjs")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    if (key.ends_with(".svg")) return "image/svg+xml";
    if (key.ends_with(".json")) return "application/json";
    if (key.ends_with(".png")) return "image/png";
    if (key.ends_with(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

std::optional<ServedFile> serve_embedded(std::string_view path) {
    std::string key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    const EmbeddedFile* file = find(key);
    if (!file) file = find(key + ".html");
    if (!file) file = find(key.ends_with('/') ? key + "index.html" : key + "/index.html");
    // A missing "/assets/gone.js" also ends here and is answered with the page as text/html.
    if (!file) file = find("/index.html");
    if (!file) return std::nullopt;
    auto body = decompress(*file);
    if (!body) return std::nullopt;
    ServedFile served;
    served.key = std::string(file->key);
    served.body = std::move(*body);
    served.content_type = content_type_for(file->key);
    served.is_page = file->key.ends_with(".html");
    return served;
}

}  // namespace sorvel::shell
