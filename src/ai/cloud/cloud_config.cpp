/*
 * Checks cloud AI settings and derives the endpoint from the base URL with libcurl's URL parser.
 * Reading a config takes the file's content, or the default when there is no file, and passes
 * either through the same validation. Validation builds the endpoint to test the base URL, so a
 * base URL is accepted exactly when an endpoint can be made from it. Failures come back as fixed
 * sentences, and nothing is kept between calls.
 */
#include "ai/cloud/cloud_config.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "common/text_rules.hpp"
#include "model/record_form.hpp"
#include "platform/bounded_file.hpp"
#include "secret_sources/source_check.hpp"

#ifndef SORVEL_AI_DEFAULT_BASE_URL
#error "SORVEL_AI_DEFAULT_BASE_URL is a build setting"
#endif

namespace sorvel::ai {
namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// libcurl allocates the text, so it is copied and then released with curl_free. An absent part
// gives nullopt, which chat_completions_url uses as its test for parts that must not be there.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

Url parse_absolute(std::string_view text) {
    Url url(curl_url());
    if (!url) return nullptr;
    // The copy supplies the terminating zero that libcurl needs and a string_view does not
    // promise.
    const std::string copy(text);
    // Unknown schemes parse too, so that they are refused by the scheme rule.
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
    return url;
}

// Changes A to Z only, whatever the locale; all other bytes pass unchanged.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Decided by the parsed address, never by how the text begins.
bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    // An IPv6 host comes from libcurl in brackets, which inet_pton does not accept, so [::1] is
    // tested as ::1.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner = host.substr(1, host.size() - 2);
        in6_addr address{};
        return inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    // Only a complete dotted address parses, so a name such as 127.0.0.1.example.com is refused
    // here.
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

// An empty identifier passes; validate_cloud_config refuses a blank chat model once the config is
// enabled.
bool valid_model_id(std::string_view id) {
    return id.size() <= max_model_id_bytes && !text::has_control_character(id);
}

}  // namespace

std::string_view default_cloud_base_url() { return SORVEL_AI_DEFAULT_BASE_URL; }

std::string default_cloud_host() { return url_host(default_cloud_base_url()); }

// The other fields keep their initial values, so the default is disabled, unapproved and without
// models or a secret source.
CloudConfig default_cloud_config() {
    CloudConfig config;
    config.base_url = std::string(default_cloud_base_url());
    return config;
}

std::string url_host(std::string_view text) {
    auto url = parse_absolute(text);
    if (!url) return {};
    return ascii_lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
}

std::expected<std::string, std::string> chat_completions_url(std::string_view base_url) {
    if (base_url.size() > max_base_url_bytes || text::has_control_character(base_url)) {
        return std::unexpected(invalid_base_url);
    }
    auto url = parse_absolute(base_url);
    if (!url) return std::unexpected(invalid_base_url);
    const auto scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
    const auto host = ascii_lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
    const bool secure = scheme == "https" || (scheme == "http" && !host.empty() && is_loopback_host(host));
    // Only the path is replaced below, so any of these parts would otherwise survive into the
    // endpoint.
    const bool carries_more = url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
                              url_part(url.get(), CURLUPART_OPTIONS) || url_part(url.get(), CURLUPART_QUERY) ||
                              url_part(url.get(), CURLUPART_FRAGMENT);
    if (!secure || host.empty() || carries_more) return std::unexpected(unsafe_base_url);

    // Trailing slashes go first so that the join has exactly one: the path /v1/ becomes /v1 and
    // then /v1/chat/completions. For a bare host the path / becomes empty and gives
    // /chat/completions.
    std::string path = url_part(url.get(), CURLUPART_PATH).value_or("");
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += "/chat/completions";
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::unexpected(invalid_base_url);
    auto endpoint = url_part(url.get(), CURLUPART_URL);
    if (!endpoint) return std::unexpected(invalid_base_url);
    return *endpoint;
}

// A disabled config still needs a valid base URL and identifiers, while approval and a chat model
// are demanded only when it is enabled.
std::expected<void, std::string> validate_cloud_config(const CloudConfig& config) {
    if (auto endpoint = chat_completions_url(config.base_url); !endpoint) return std::unexpected(endpoint.error());
    if (!valid_model_id(config.model) || !valid_model_id(config.inline_model)) {
        return std::unexpected(invalid_model_id);
    }
    if (config.enabled && !config.approved_for_sql_schema) return std::unexpected(enabled_without_approval);
    if (config.enabled && text::is_blank(config.model)) return std::unexpected(blank_model);
    if (config.secret_source) {
        if (auto checked = secret_sources::validate_secret_source(*config.secret_source); !checked) {
            return std::unexpected(checked.error());
        }
    }
    return {};
}

std::expected<void, std::string> validate_session_api_key(std::string_view key) {
    if (key.size() > max_session_api_key_bytes || text::has_control_character(key)) {
        return std::unexpected(invalid_session_key);
    }
    return {};
}

model::ReadResult<CloudConfig> CloudConfig::from_arg(const model::Json& value) {
    return model::read_json_value<CloudConfig>(value);
}

std::expected<CloudConfig, std::string> read_cloud_config(const std::filesystem::path& path) {
    using platform::FileReadFailure;
    auto text = platform::read_bounded_file(path, {.limit = max_cloud_config_bytes, .follow_links = false});
    CloudConfig config;
    if (!text) {
        switch (text.error()) {
        // Only a missing file yields the default. Every other failure is reported, so an existing
        // file that cannot be read is not mistaken for default settings.
        case FileReadFailure::not_found:
            config = default_cloud_config();
            break;
        case FileReadFailure::not_regular:
        case FileReadFailure::too_large:
            return std::unexpected(settings_not_small_file);
        case FileReadFailure::open_failed:
        case FileReadFailure::inspect_failed:
        case FileReadFailure::read_failed:
            return std::unexpected(settings_not_read);
        }
    } else {
        auto parsed = model::read_json_text<CloudConfig>(*text);
        if (!parsed) return std::unexpected(settings_invalid);
        config = std::move(*parsed);
    }
    // The default is checked as well, so a build setting that breaks the URL rules is reported
    // here.
    if (auto valid = validate_cloud_config(config); !valid) return std::unexpected(valid.error());
    return config;
}

}  // namespace sorvel::ai

namespace sorvel::model {

using enum Presence;

// These keys are the file format: after renaming a required one, files saved earlier would no
// longer be read.
template <>
struct Record<ai::CloudConfig> {
    static constexpr std::string_view expecting = "struct CloudConfig";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"enabled", &ai::CloudConfig::enabled, required},
        Member{"baseUrl", &ai::CloudConfig::base_url, required},
        Member{"model", &ai::CloudConfig::model, required},
        Member{"inlineModel", &ai::CloudConfig::inline_model, required},
        Member{"approvedForSqlSchema", &ai::CloudConfig::approved_for_sql_schema, required},
        Member{"secretSource", &ai::CloudConfig::secret_source, optional},
    };
};

// Reports whether a session key is present, without the key itself.
template <>
struct Record<ai::CloudStatus> {
    static constexpr std::string_view expecting = "struct CloudStatus";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"config", &ai::CloudStatus::config, required},
        Member{"sessionKeyPresent", &ai::CloudStatus::session_key_present, required},
        Member{"revision", &ai::CloudStatus::revision, required},
    };
};

// The header declares these instantiations extern; they must stand after the Record
// specialisations they use.
template struct RecordForm<ai::CloudConfig>;
template struct RecordForm<ai::CloudStatus>;

}  // namespace sorvel::model
