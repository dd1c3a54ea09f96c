#pragma once

// The cloud AI settings record (ai-cloud.json), its checks and the rule that
// turns a base URL into the chat-completions endpoint.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/connection.hpp"
#include "model/json_form.hpp"

namespace sorvel::ai {

struct CloudConfig {
    bool enabled = false;
    std::string base_url;
    std::string model;
    std::string inline_model;
    bool approved_for_sql_schema = false;
    std::optional<model::SecretSource> secret_source;

    bool operator==(const CloudConfig&) const = default;
    static model::ReadResult<CloudConfig> from_arg(const model::Json& value);
};

struct CloudStatus {
    CloudConfig config;
    bool session_key_present = false;
    std::uint64_t revision = 0;
};

inline constexpr std::string_view cloud_config_file_name = "ai-cloud.json";
inline constexpr std::size_t max_cloud_config_bytes = 16384;
inline constexpr std::size_t max_base_url_bytes = 2048;
inline constexpr std::size_t max_model_id_bytes = 256;
inline constexpr std::size_t max_session_api_key_bytes = 16384;

inline constexpr const char* invalid_base_url = "Enter a valid AI server base URL.";
inline constexpr const char* unsafe_base_url =
    "Use HTTPS for cloud AI, or HTTP on a loopback server. Keep credentials out of the URL.";
inline constexpr const char* invalid_model_id = "Enter a model identifier of at most 256 characters.";
inline constexpr const char* enabled_without_approval =
    "Approve sending SQL and schema context before enabling cloud AI.";
inline constexpr const char* blank_model = "Enter the model identifier supplied by your AI provider.";
inline constexpr const char* invalid_session_key = "The session API key is invalid or too long.";
inline constexpr const char* settings_not_read = "AI provider settings could not be read.";
inline constexpr const char* settings_not_small_file = "AI provider settings must be a small regular file.";
inline constexpr const char* settings_invalid = "AI provider settings are invalid.";
inline constexpr const char* storage_unavailable = "AI settings storage is unavailable.";

// The build's default server, also the host that takes "max_completion_tokens".
std::string_view default_cloud_base_url();
std::string default_cloud_host();

CloudConfig default_cloud_config();

// The absolute endpoint URL, or one of the two base-URL sentences.
std::expected<std::string, std::string> chat_completions_url(std::string_view base_url);

// The endpoint's host as parsed (lower case); empty when the URL does not parse.
std::string url_host(std::string_view url);

// Nothing, or the first failing message: base URL, model, inline model,
// enabled without approval, enabled with a blank model, secret source.
std::expected<void, std::string> validate_cloud_config(const CloudConfig& config);

std::expected<void, std::string> validate_session_api_key(std::string_view key);

// The file's config, the default one when there is no file, or a sentence.
std::expected<CloudConfig, std::string> read_cloud_config(const std::filesystem::path& path);

}  // namespace sorvel::ai

namespace sorvel::model {
template <>
struct Form<ai::CloudConfig> : RecordForm<ai::CloudConfig> {};
extern template struct RecordForm<ai::CloudConfig>;
template <>
struct Form<ai::CloudStatus> : RecordForm<ai::CloudStatus> {};
extern template struct RecordForm<ai::CloudStatus>;
}  // namespace sorvel::model
