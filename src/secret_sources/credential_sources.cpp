/*
 * Reads secrets from the environment or the 1Password tool and puts them into a connection config.
 * resolve_credential_sources checks the set sources, then resolves those the connection uses, one
 * after another. The first failure ends the work and the partly filled config is dropped with the
 * coroutine. The config is taken by value, so the caller's own object stays unfilled.
 */
#include "secret_sources/credential_sources.hpp"

#include "common/utf8.hpp"
#include "platform/process_environment.hpp"
#include "secret_sources/onepassword_cli.hpp"
#include "secret_sources/source_check.hpp"

namespace sorvel::secret_sources {
namespace {

constexpr const char* variable_unavailable =
    "The referenced environment variable is unavailable to Sorvel. Launch Sorvel from the process that supplies it, or "
    "choose another credential source.";
constexpr const char* unusable_secret = "The credential source returned an empty, invalid or oversized password.";
constexpr const char* not_utf8 = "The referenced password is not valid UTF-8.";

// 65,536 bytes pass and 65,537 do not. Nothing is trimmed, so a single space is a usable secret.
bool usable(const std::string& secret) {
    return !secret.empty() && secret.size() <= max_resolved_secret_bytes && secret.find('\0') == std::string::npos;
}

std::expected<std::string, AppError> from_environment(const model::EnvironmentSource& source) {
    auto value = platform::process_environment_value(source.variable);
    // An unset variable and one that is not UTF-8 give the same sentence.
    if (!value || !text::is_utf8(*value)) return std::unexpected(credential_provider_error(variable_unavailable));
    if (!usable(*value)) return std::unexpected(credential_provider_error(unusable_secret));
    return std::move(*value);
}

// Holds only a reference to the source, so the caller must keep it alive until this coroutine
// ends.
asio::awaitable<std::expected<std::string, AppError>> from_onepassword(const model::OnePasswordSource& source) {
    auto account = onepassword_account_args(source.account);
    if (!account) co_return std::unexpected(std::move(account.error()));
    // Without --no-newline the tool's closing line break would become part of the password.
    std::vector<std::string> arguments{"read", "--no-newline"};
    arguments.insert(arguments.end(), account->begin(), account->end());
    arguments.push_back(source.reference);
    auto output = co_await run_onepassword_cli(std::move(arguments), secret_output_limit);
    if (!output) co_return std::unexpected(std::move(output.error()));
    if (!text::is_utf8(*output)) co_return std::unexpected(credential_provider_error(not_utf8));
    if (!usable(*output)) co_return std::unexpected(credential_provider_error(unusable_secret));
    co_return std::move(*output);
}

// An unset source passes, so optional fields can be handed over as they are.
std::expected<void, AppError> check(const std::optional<model::SecretSource>& source) {
    if (!source) return {};
    if (auto valid = validate_secret_source(*source); !valid) return std::unexpected(credential_provider_error(valid.error()));
    return {};
}

}  // namespace

// Takes the source by value: it then lives in this coroutine's frame while from_onepassword waits
// with a reference to it.
asio::awaitable<std::expected<std::string, AppError>> resolve_secret_source(model::SecretSource source) {
    if (auto valid = check(source); !valid) co_return std::unexpected(std::move(valid.error()));
    if (const auto* environment = std::get_if<model::EnvironmentSource>(&source)) co_return from_environment(*environment);
    // std::get throws on another alternative, so a new kind of source needs its own branch before
    // this line.
    co_return co_await from_onepassword(std::get<model::OnePasswordSource>(source));
}

asio::awaitable<std::expected<model::ConnectionConfig, AppError>> resolve_credential_sources(
    model::ConnectionConfig config) {
    if (!config.credential_sources) co_return config;
    const model::CredentialSources sources = *config.credential_sources;
    // Runs before the first read and covers unused sources too: a malformed SSH password source
    // fails the connection even when it logs in with a key.
    for (const auto* source : {&sources.database_password, &sources.ssh_password, &sources.ssh_passphrase}) {
        if (auto valid = check(*source); !valid) co_return std::unexpected(std::move(valid.error()));
    }
    if (sources.database_password) {
        auto secret = co_await resolve_secret_source(*sources.database_password);
        if (!secret) co_return std::unexpected(std::move(secret.error()));
        config.password = std::move(*secret);
    }
    if (config.ssh && config.ssh->enabled) {
        // Password login picks the password source and key login the passphrase source; another
        // method gets an empty optional, so nothing is read. The choice yields a copy, which this
        // reference keeps alive.
        const auto& wanted = config.ssh->auth == model::SshAuthMethod::password ? sources.ssh_password
                             : config.ssh->auth == model::SshAuthMethod::key    ? sources.ssh_passphrase
                                                                                : std::optional<model::SecretSource>{};
        if (wanted) {
            auto secret = co_await resolve_secret_source(*wanted);
            if (!secret) co_return std::unexpected(std::move(secret.error()));
            (config.ssh->auth == model::SshAuthMethod::password ? config.ssh->password : config.ssh->passphrase) =
                std::move(*secret);
        }
    }
    co_return config;
}

}  // namespace sorvel::secret_sources
