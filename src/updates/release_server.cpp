/*
 * Learns from a JSON manifest whether a newer release exists and downloads its archive.
 * fetch_release gets the manifest through https_get and hands it to read_manifest, which compares
 * versions and fills a Release; download_archive later takes that Release back to https_get. No
 * state is kept between the two calls: what the download needs travels in the Release. Testing the
 * address with safe_download_address and the archive's signature is left to the caller.
 */
#include "updates/release_server.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "platform/http_client.hpp"

namespace sorvel::updates {
namespace {

// Only HTTPS, also after redirects, with the peer's certificate and name
// checked; the body is kept up to `limit` + 1 bytes (more stops it).
std::expected<std::string, DownloadFailure> https_get(const std::string& url, const std::string& ca_file,
                                                      std::chrono::seconds time_limit, const char* accept,
                                                      std::uint64_t limit, const ChunkProgress* progress) {
    platform::HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", accept}, {"User-Agent", "Sorvel/" SORVEL_VERSION}};
    request.total_limit = time_limit;
    // Keeps connecting from outlasting the whole request: with a total of 30 seconds, a longer
    // connect limit comes down to 30 seconds.
    request.connect_limit = std::min<std::chrono::milliseconds>(request.connect_limit, time_limit);
    request.follow_redirects = true;
    request.https_only = true;
    request.ca_file = ca_file;

    std::string bytes;
    std::optional<std::uint64_t> announced;
    long status = 0;
    bool over = false, stopped = false;
    platform::HttpHandlers handlers;
    handlers.on_head = [&](const platform::HttpResponseHead& head) {
        status = head.status;
        announced = head.content_length;
        return status >= 200 && status <= 299;  // a failed request's body is not read
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // Progress hears of a chunk before the size test, so a callback with its own bound can
        // stop the transfer first, and the failure then carries `stopped`.
        if (progress && !(*progress)(chunk.size(), announced)) {
            stopped = true;
            return false;
        }
        // With a limit of 10, 8 bytes held and a chunk of 3 make 11, which is kept; a chunk of 4
        // makes 12 and ends the transfer. A caller that needs the exact limit tests the size
        // itself, as download_update does.
        if (bytes.size() + chunk.size() > limit + 1) {
            over = true;
            return false;
        }
        bytes.append(chunk);
        return true;
    };
    platform::HttpWaker waker;
    const auto answer = platform::http_exchange(request, handlers, waker);
    // The handlers' own reasons come before `answer`, whose general message would otherwise hide
    // why the transfer was cut short. A status still at 0 means no head arrived, which leaves the
    // cause to the transport errors.
    if (stopped) return std::unexpected(DownloadFailure{true, "stopped"});
    if (over) return std::unexpected(DownloadFailure{false, "the response is larger than allowed"});
    if (status != 0 && (status < 200 || status > 299)) {
        return std::unexpected(DownloadFailure{false, "Download request failed with status: " + std::to_string(status)});
    }
    if (!answer) {
        switch (answer.error()) {
        case platform::HttpFailure::client: return std::unexpected(DownloadFailure{false, "the HTTP client could not be created"});
        case platform::HttpFailure::broken: return std::unexpected(DownloadFailure{false, "the response ended early"});
        default: return std::unexpected(DownloadFailure{false, "the update server could not be reached"});
        }
    }
    return bytes;
}

// parse_version leaves exactly three numbers in `core`, which compare_versions indexes without a
// check. An empty `pre` means a full release.
struct Version {
    std::vector<std::uint64_t> core;
    std::vector<std::string> pre;
};

// Takes plain digits only: "0" passes, while "", "01", "1a" and a number beyond 64 bits give
// nothing. parse_version then rejects a core part; compare_identifier falls back to comparing
// text.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and parse_version can reject it. The
// parts are views into the characters of `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // The build part is cut before the dash is looked for, since it may hold dashes itself:
    // "1.2.0+a-b" has no pre-release. "v1.2.0-rc.1+7" becomes core 1, 2, 0 and pre "rc", "1".
    text = text.substr(0, text.find('+'));
    Version version;
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (part.empty()) return std::nullopt;
            version.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    for (auto part : parts) {
        auto value = number(part);
        if (!value) return std::nullopt;
        version.core.push_back(*value);
    }
    return version;
}

int compare_identifier(const std::string& a, const std::string& b) {
    const auto na = number(a), nb = number(b);
    // Compared by value, "2" sorts before "10"; as text it would sort after it.
    if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
    if (na) return -1;  // numeric identifiers sort before others
    if (nb) return 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    const auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k) {
        if (va->core[k] != vb->core[k]) return va->core[k] < vb->core[k] ? -1 : 1;
    }
    // With equal cores a pre-release is older than its release: "1.2.0-rc.1" against "1.2.0" gives
    // -1.
    if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
    for (std::size_t k = 0; k < std::min(va->pre.size(), vb->pre.size()); ++k) {
        if (int order = compare_identifier(va->pre[k], vb->pre[k]); order != 0) return order;
    }
    // All shared identifiers matched, so the longer list is newer: "1.2.0-rc" is older than
    // "1.2.0-rc.1".
    return va->pre.size() == vb->pre.size() ? 0 : va->pre.size() < vb->pre.size() ? -1 : 1;
}

bool safe_download_address(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        // libcurl allocates the text of a part, so it is copied out and released with curl_free. A
        // part that cannot be read counts as absent.
        char* value = nullptr;
        if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
        std::string text(value);
        curl_free(value);
        return text;
    };
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    const auto user = part(CURLUPART_USER);
    return scheme == "https" && host && !host->empty() && (!user || user->empty()) && !part(CURLUPART_PASSWORD) &&
           !part(CURLUPART_FRAGMENT);
}

std::expected<std::optional<Release>, std::string> read_manifest(std::string_view document,
                                                                   std::string_view current_version) {
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object either, so both cases end in the same error.
    const auto manifest = nlohmann::json::parse(document, nullptr, false);
    if (!manifest.is_object()) return std::unexpected(std::string("the release manifest is not a JSON object"));
    const auto version = text_member(manifest, "version");
    if (!version) return std::unexpected(std::string("the release manifest has no version"));
    const auto order = compare_versions(*version, current_version);
    if (!order) return std::unexpected("the release manifest's version " + *version + " is not a version");
    // The version is settled before the platform entry is looked at: a manifest that is not newer
    // answers success without a release, even when it lists no archive for this platform.
    if (*order <= 0) return std::optional<Release>();
    const nlohmann::json* entry = &manifest;
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object() || !platforms->contains(update_platform)) {
            return std::unexpected("the release has no " + std::string(update_platform) + " archive");
        }
        entry = &(*platforms)[std::string(update_platform)];
    }
    if (!entry->is_object()) return std::unexpected(std::string("the release manifest's platform entry is not an object"));
    auto url = text_member(*entry, "url");
    auto signature = text_member(*entry, "signature");
    if (!url || !signature) return std::unexpected(std::string("the release manifest has no url or signature"));
    Release release;
    release.version = *version;
    // Notes come from the top level even when the entry was found under "platforms"; null counts
    // as absent.
    if (const auto notes = manifest.find("notes"); notes != manifest.end() && !notes->is_null()) {
        if (!notes->is_string()) return std::unexpected(std::string("the release notes are not text"));
        release.notes = notes->get<std::string>();
    }
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return std::optional<Release>(std::move(release));
}

std::expected<std::optional<Release>, std::string> fetch_release(const UpdaterSettings& settings,
                                                                   std::string_view current_version,
                                                                   std::chrono::seconds time_limit) {
    if (settings.endpoint.empty()) return std::unexpected(std::string("no update server is configured"));
    auto document = https_get(settings.endpoint, settings.ca_file, time_limit, "application/json", manifest_limit, nullptr);
    if (!document) return std::unexpected(std::move(document.error().cause));
    auto release = read_manifest(*document, current_version);
    // The first test is for success, the second for a newer release. The key and authorities of
    // this check go along, so the download uses the same ones.
    if (release && *release) {
        (*release)->public_key = settings.public_key;
        (*release)->ca_file = settings.ca_file;
    }
    return release;
}

std::expected<std::string, DownloadFailure> download_archive(const Release& release, std::uint64_t limit,
                                                             const ChunkProgress& progress) {
    // `progress` must hold a callable: https_get tests only the pointer, which is not null here,
    // and calling an empty std::function throws.
    return https_get(release.url, release.ca_file, release.time_limit, "application/octet-stream", limit, &progress);
}

}  // namespace sorvel::updates
