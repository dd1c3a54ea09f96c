/*
 * Answers one chat message by running the codex program as child processes, in a fixed order: a
 * login probe, a compatibility check, a check of the requirements in the startup record, then one
 * exec run whose JSON events are folded into a Run. A step that yields an error sentence ends the
 * turn there. The codex_startup structs and their Form and Record specialisations serve to parse
 * that startup record. The list of features to disable sits in a process-wide cache behind a
 * mutex, so a later turn with the same executable skips three of the four compatibility probes,
 * while the startup record is read afresh on each turn.
 */
#include "ai/installed/codex/codex_turn.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include <asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "ai/installed/assistant_process.hpp"
#include "ai/installed/discovery.hpp"
#include "ai/installed/probes.hpp"
#include "common/text_rules.hpp"
#include "model/record_form.hpp"
#include "platform/child_run.hpp"
#include "platform/paths.hpp"
#include "common/utf8.hpp"

namespace sorvel::ai {
namespace codex_startup {

struct ProviderRequirements {
    std::optional<std::string> base_url;
};

struct Telemetry {
    std::optional<bool> log_user_prompt;
    std::optional<bool> log_agent_responses;
};

// An absent field means that nothing is demanded, and conflicts() passes over it. An empty map is
// not the same as an absent one: an empty allowed_permission_profiles lacks "sorvel" and so counts
// as a conflict.
struct Requirements {
    std::optional<std::map<std::string, bool>> feature_requirements;
    std::optional<std::map<std::string, ProviderRequirements>> model_providers;
    std::optional<std::string> chatgpt_base_url;
    std::optional<std::map<std::string, bool>> allowed_permission_profiles;
    std::optional<std::string> default_permissions;
    // Kept as raw JSON because conflicts() looks for the string "never" and passes over entries of
    // other types, which a vector of strings could not hold.
    std::optional<std::vector<model::Json>> allowed_approval_policies;
    std::optional<std::string> model_provider;
    std::optional<Telemetry> otel;
};

struct Envelope {
    std::optional<Requirements> requirements;
};

struct Startup {
    Envelope config_requirements;
};

}  // namespace codex_startup
}  // namespace sorvel::ai

namespace sorvel::model {

using enum Presence;
namespace cs = ai::codex_startup;

template <>
struct Form<cs::ProviderRequirements> : RecordForm<cs::ProviderRequirements> {};
template <>
struct Form<cs::Telemetry> : RecordForm<cs::Telemetry> {};
template <>
struct Form<cs::Requirements> : RecordForm<cs::Requirements> {};
template <>
struct Form<cs::Envelope> : RecordForm<cs::Envelope> {};
template <>
struct Form<cs::Startup> : RecordForm<cs::Startup> {};

template <>
struct Record<cs::ProviderRequirements> {
    static constexpr std::string_view expecting = "struct ProviderRequirements";
    static constexpr bool strict = false;
    // This key is in snake case, unlike the camel case keys of Requirements.
    static constexpr auto members = std::tuple{Member{"base_url", &cs::ProviderRequirements::base_url, defaulted}};
};

template <>
struct Record<cs::Telemetry> {
    static constexpr std::string_view expecting = "struct TelemetryRequirements";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"log_user_prompt", &cs::Telemetry::log_user_prompt, defaulted},
        Member{"log_agent_responses", &cs::Telemetry::log_agent_responses, defaulted},
    };
};

template <>
struct Record<cs::Requirements> {
    static constexpr std::string_view expecting = "struct Requirements";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"featureRequirements", &cs::Requirements::feature_requirements, defaulted},
        Member{"modelProviders", &cs::Requirements::model_providers, defaulted},
        Member{"chatgptBaseUrl", &cs::Requirements::chatgpt_base_url, defaulted},
        Member{"allowedPermissionProfiles", &cs::Requirements::allowed_permission_profiles, defaulted},
        Member{"defaultPermissions", &cs::Requirements::default_permissions, defaulted},
        Member{"allowedApprovalPolicies", &cs::Requirements::allowed_approval_policies, defaulted},
        Member{"modelProvider", &cs::Requirements::model_provider, defaulted},
        Member{"otel", &cs::Requirements::otel, defaulted},
    };
};

template <>
struct Record<cs::Envelope> {
    static constexpr std::string_view expecting = "struct RequirementsEnvelope";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{Member{"requirements", &cs::Envelope::requirements, defaulted}};
};

template <>
struct Record<cs::Startup> {
    static constexpr std::string_view expecting = "struct Startup";
    static constexpr bool strict = false;
    // The one key marked required; the other records mark theirs defaulted.
    static constexpr auto members = std::tuple{Member{"configRequirements", &cs::Startup::config_requirements, required}};
};

}  // namespace sorvel::model

namespace sorvel::ai {
namespace {

using Json = nlohmann::json;
using Answer = std::expected<std::string, std::string>;

// The dispatch bounds the whole turn; this only gives the probes a limit of their own.
constexpr std::chrono::seconds probe_limit{180};

// Used in two ways: the names that the tool lists are passed to --disable in this order, and
// conflicts() refuses a startup record that demands one of them to be on. A name added here takes
// part in both.
constexpr std::array<std::string_view, 19> switched_off_features{
    "goals",          "apps",           "plugins",          "hooks",
    "shell_tool",     "unified_exec",   "computer_use",     "browser_use",
    "in_app_browser", "view_image",     "image_generation", "skill_search",
    "skill_mcp_dependency_install",     "workspace_dependencies", "memories",
    "multi_agent_v2", "code_mode",      "system_proxy_fallback",  "in_app_local_automation"};

// Looked for in the text of "exec --help" before the first run of an executable.
// codex_exec_arguments passes all five, so an option dropped there should be dropped here too.
constexpr std::array<std::string_view, 5> required_options{"--strict-config", "--ignore-user-config", "--ignore-rules",
                                                           "--ephemeral", "--json"};

// One executable version: path, size and modification time.
using CacheKey = std::tuple<std::string, std::uintmax_t, std::optional<std::int64_t>>;

// Holds results of successful checks only. An updated executable gets a new key, so its earlier
// entry is no longer matched and the probes run again.
struct CompatibilityCache {
    std::mutex mutex;
    std::map<CacheKey, std::vector<std::string>> features;
};

// The function-local static is built on first use, which C++ makes thread-safe; the mutex inside
// then guards the map.
CompatibilityCache& compatibility_cache() {
    static CompatibilityCache cache;
    return cache;
}

// Gives no key when stat fails; the check then still runs, but its result is neither looked up nor
// stored. As stat follows symbolic links, size and time belong to the link's target, so pointing
// the link at another build normally changes the key while the path stays the same.
std::optional<CacheKey> cache_key(const std::filesystem::path& program) {
    struct stat status {};
    if (::stat(program.c_str(), &status) != 0) return std::nullopt;
    // Joins both parts into one count, so two writes within the same second can still differ:
    // 1700000000 s and 5 ns give 1700000000000000005.
    const std::int64_t nanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                                     static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    return CacheKey{program.string(), static_cast<std::uintmax_t>(status.st_size), nanoseconds};
}

std::optional<std::vector<std::string>> cached_features(const std::optional<CacheKey>& key) {
    if (!key) return std::nullopt;
    auto& cache = compatibility_cache();
    std::lock_guard lock(cache.mutex);
    const auto found = cache.features.find(*key);
    if (found == cache.features.end()) return std::nullopt;
    // The copy is made while the lock is held, so the caller can use its list without holding the
    // mutex across a co_await.
    return found->second;
}

void remember_features(const std::optional<CacheKey>& key, const std::vector<std::string>& features) {
    if (!key) return;
    auto& cache = compatibility_cache();
    std::lock_guard lock(cache.mutex);
    // Two turns that both missed the cache may both get here; the later one replaces the entry.
    cache.features[*key] = features;
}

// A probe that failed: the first one ends the others.
struct ProbeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Output of a probe run to its end, or its sentence.
asio::awaitable<Answer> run_codex_probe(PreparedCommand command, std::vector<std::string> arguments) {
    // The first argument is the program path itself, as a child expects in argv[0].
    std::vector<std::string> argv{command.path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ChildRun run{command.path, std::move(argv), command.environment, probe_limit, max_codex_probe_bytes};
    platform::ChildSetup setup{command.working_directory, false};
    auto exit = co_await platform::run_child(std::move(run), std::move(setup));
    if (!exit) {
        // Only a child that did not start gets its own sentence; the other run errors share
        // codex_failed.
        co_return std::unexpected(exit.error() == platform::ChildRunError::start_failed ? assistant_not_started
                                                                                         : codex_failed);
    }
    // Output counts only with exit status 0, and has to be UTF-8 because it is later searched as
    // text or parsed as JSON.
    if (exit->exit_status != 0 || !text::is_utf8(exit->output)) co_return std::unexpected(codex_failed);
    co_return std::move(exit->output);
}

// Turns the error value into an exception, because the && operator in check_compatibility cancels
// the remaining probes only when one throws. A returned error would let them run to their end.
asio::awaitable<std::string> required_probe(PreparedCommand command, std::vector<std::string> arguments) {
    auto output = co_await run_codex_probe(std::move(command), std::move(arguments));
    if (!output) throw ProbeFailure(output.error());
    co_return std::move(*output);
}

// Compares the first word of each line as a whole: the line "  hooks on" lists "hooks", but not
// "hook" or "on".
bool lists_feature(std::string_view listing, std::string_view feature) {
    for (std::size_t start = 0; start <= listing.size();) {
        // Without a closing newline the end is the listing's size, so the last line is still read;
        // start then becomes size + 1 and the loop stops. An empty listing takes one pass and
        // gives false.
        const auto end = std::min(listing.find('\n', start), listing.size());
        std::string_view line = listing.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t\r\f\v");
        if (first != std::string_view::npos) {
            line.remove_prefix(first);
            const auto word_end = line.find_first_of(" \t\r\f\v");
            // When the word fills the line, word_end is npos and substr takes all of it.
            if (line.substr(0, word_end) == feature) return true;
        }
        start = end + 1;
    }
    return false;
}

// The result is a view into the caller's text and must not outlive it. A text made of slashes
// alone becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

// Tells whether the demands in the startup record contradict what codex_overrides and the
// --disable options set. The values compared here mirror those overrides, so a change to one needs
// the same change in the other.
bool conflicts(const codex_startup::Requirements& requirements) {
    if (const auto& features = requirements.feature_requirements) {
        for (const auto name : switched_off_features) {
            const auto found = features->find(std::string(name));
            // Only a demand of true conflicts, since false agrees with switching the feature off.
            // Demands on features outside the list are not looked at.
            if (found != features->end() && found->second) return true;
        }
    }
    if (requirements.model_provider && *requirements.model_provider != "openai") return true;
    if (requirements.chatgpt_base_url) {
        // Slashes are stripped because codex_overrides writes this address with one at the end,
        // while the constant has none.
        const auto base = without_trailing_slashes(*requirements.chatgpt_base_url);
        if (base.empty() || base != chatgpt_backend_address) return true;
    }
    if (const auto& providers = requirements.model_providers) {
        // Only the "openai" entry matters, as the overrides select that provider. An entry without
        // a base_url passes.
        const auto openai = providers->find("openai");
        if (openai != providers->end() && openai->second.base_url) {
            const auto base = without_trailing_slashes(*openai->second.base_url);
            if (base != openai_api_address && base != codex_backend_address) return true;
        }
    }
    if (requirements.default_permissions && *requirements.default_permissions != "sorvel") return true;
    if (const auto& profiles = requirements.allowed_permission_profiles) {
        const auto sorvel = profiles->find("sorvel");
        // Once the map is present it has to hold "sorvel" as true: {} and {"sorvel": false} both
        // conflict.
        if (sorvel == profiles->end() || !sorvel->second) return true;
    }
    if (const auto& policies = requirements.allowed_approval_policies) {
        // The type is tested first, so an entry that is an object is passed over. An empty list
        // holds no "never" and conflicts.
        const bool never = std::any_of(policies->begin(), policies->end(),
                                       [](const model::Json& policy) { return policy.is_string() && policy == "never"; });
        if (!never) return true;
    }
    if (const auto& otel = requirements.otel) {
        // An unset flag counts as false, so only an explicit true, which would log the user's
        // chat, conflicts.
        if (otel->log_user_prompt.value_or(false) || otel->log_agent_responses.value_or(false)) return true;
    }
    return false;
}

// Filled by handle_event and read by run_codex_turn once the exchange is over. Both fields are
// needed for success, because an answer can arrive without the turn completing.
struct Run {
    std::optional<std::string> answer;
    bool completed = false;
};

// One event of the run; a sentence ends it.
std::expected<void, std::string> handle_event(Run& run, const Json& event, const DeltaTarget& target) {
    const Json* type = json_member(event, "type");
    if (!type || !type->is_string()) return std::unexpected(assistant_unexpected);
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "turn.completed") {
        // This only notes completion; the exchange goes on, and run_codex_turn tests the flag
        // afterwards.
        run.completed = true;
    } else if (kind == "error" || kind == "turn.failed") {
        return std::unexpected(codex_failed);
    } else if (kind == "item.started" || kind == "item.updated" || kind == "item.completed") {
        const Json* item = json_member(event, "item");
        const Json* item_type = item ? json_member(*item, "type") : nullptr;
        // Reasoning items are skipped without reaching the user. Another item type than
        // agent_message, or an item without a type, ends the run, since a text-only turn should
        // yield nothing else.
        if (item_type && *item_type == "reasoning") return {};
        if (!item_type || *item_type != "agent_message") return std::unexpected(assistant_requested_tools);
        const Json* text = json_member(*item, "text");
        // The limit is on the text of one event: 262144 bytes pass, 262145 do not. It is tested
        // before the text is copied or passed on.
        if (text && text->is_string() && text->get_ref<const std::string&>().size() > max_codex_text_bytes) {
            return std::unexpected(codex_too_large);
        }
        if (kind == "item.completed") {
            // Started and updated items may come without text, but a completed one must carry it.
            if (!text || !text->is_string()) return std::unexpected(assistant_unexpected);
            // A later completed message replaces an earlier one, so the last is the answer. It is
            // not emitted here, because the exit status is still unknown.
            run.answer = text->get<std::string>();
        } else if (text && text->is_string() && !text->get_ref<const std::string&>().empty()) {
            emit_phase_delta(target, text->get<std::string>());
        }
    }
    // Event kinds not named above end up here and are ignored.
    return {};
}

// Keeps unset and empty apart. With CODEX_HOME set but empty, codex_home gets an empty string,
// which fails its test for an absolute path instead of falling back to the default folder.
std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The compatibility probes run with everything pointed at one empty folder.
std::expected<PreparedCommand, std::string> compatibility_command(const std::filesystem::path& program,
                                                                  const std::filesystem::path& folder) {
    auto command = resolve_assistant_executable(program, folder);
    if (!command) return command;
    // Plain appends are enough, because resolve_assistant_executable sets only PATH, LANG and
    // TMPDIR.
    command->environment.push_back("HOME=" + folder.string());
    command->environment.push_back("CODEX_HOME=" + folder.string());
    return command;
}

// The features to switch off (probing on a cache miss) and the startup record, or a sentence.
asio::awaitable<std::expected<std::pair<std::vector<std::string>, std::string>, std::string>> check_compatibility(
    const std::filesystem::path& program, const std::filesystem::path& workspace, PreparedCommand startup) {
    // Taken before the probes, so if the executable is replaced while they run, the result is
    // stored under the earlier file's key.
    const auto key = cache_key(program);
    std::vector<std::string> startup_arguments{"app-server", "--print-startup-config"};
    if (auto features = cached_features(key)) {
        // The startup record is not cached, because the requirements in it can change while the
        // executable stays the same.
        auto record = co_await run_codex_probe(std::move(startup), std::move(startup_arguments));
        if (!record) co_return std::unexpected(record.error());
        co_return std::pair{std::move(*features), std::move(*record)};
    }
    const auto folder = workspace / "compatibility";
    // mkdir also fails when the folder exists, so a workspace serves for one uncached check; a
    // second one there would end with codex_failed.
    if (::mkdir(folder.c_str(), 0777) != 0) co_return std::unexpected(codex_failed);
    auto probe = compatibility_command(program, folder);
    if (!probe) co_return std::unexpected(probe.error());
    // Gets the same overrides as the real run, so if the tool exits with an error over them, the
    // turn ends before the user's text is sent.
    std::vector<std::string> strict{"app-server", "--strict-config", "--print-startup-config"};
    const auto overrides = codex_overrides();
    strict.insert(strict.end(), overrides.begin(), overrides.end());
    std::vector<std::string> help_arguments{"exec", "--help"};
    std::vector<std::string> feature_arguments{"features", "list"};

    using namespace asio::experimental::awaitable_operators;
    auto help_probe = required_probe(*probe, std::move(help_arguments));
    auto feature_probe = required_probe(*probe, std::move(feature_arguments));
    auto strict_probe = required_probe(*probe, std::move(strict));
    // This probe alone runs with the user's own home and Codex folder, because its record has to
    // show the requirements that apply to the real run.
    auto startup_probe = required_probe(std::move(startup), std::move(startup_arguments));
    std::string failure;
    std::tuple<std::string, std::string, std::string, std::string> outputs;
    try {
        // Creating the awaitables above started nothing; they begin here and run side by side, and
        // the results keep the order of the operands.
        outputs = co_await (std::move(help_probe) && std::move(feature_probe) && std::move(strict_probe) &&
                            std::move(startup_probe));
    } catch (const ProbeFailure& probe_failure) {
        failure = probe_failure.what();
    }
    if (!failure.empty()) co_return std::unexpected(failure);
    // Of the strict probe only its success matters, so its output is left unused.
    auto& [help, listing, ignored, record] = outputs;
    for (const auto option : required_options) {
        if (help.find(option) == std::string::npos) co_return std::unexpected(codex_update_needed);
    }
    // Other features missing from the listing are just not passed to --disable, but without
    // shell_tool there is no sign that the shell can be switched off, so the tool is refused.
    if (!lists_feature(listing, "shell_tool")) co_return std::unexpected(codex_update_needed);
    auto features = codex_features_to_disable(listing);
    // Reached only after the checks above have passed, so a failed check is repeated on the next
    // turn.
    remember_features(key, features);
    co_return std::pair{std::move(features), std::move(record)};
}

}  // namespace

// Each pair becomes two arguments, "-c" and the setting, so the 18 pairs give 36 entries. The
// inner quotes belong to the values.
std::vector<std::string> codex_overrides() {
    const std::string chatgpt = "chatgpt_base_url=\"" + std::string(chatgpt_backend_address) + "/\"";
    const std::array<std::string, 18> pairs{
        "approval_policy=\"never\"",
        "default_permissions=\"sorvel\"",
        "permissions.sorvel.filesystem={\":root\"=\"deny\"}",
        "permissions.sorvel.network.enabled=false",
        "model_provider=\"openai\"",
        chatgpt,
        "web_search=\"disabled\"",
        "project_doc_max_bytes=0",
        "instructions=\"Use only the text provided by Sorvel.\"",
        "tools.experimental_request_user_input.enabled=false",
        "skills.include_instructions=false",
        "skills.bundled.enabled=false",
        "agents.enabled=false",
        "shell_environment_policy.inherit=\"none\"",
        "analytics.enabled=false",
        "otel.exporter=\"none\"",
        "otel.trace_exporter=\"none\"",
        "otel.metrics_exporter=\"none\"",
    };
    std::vector<std::string> arguments;
    for (const auto& pair : pairs) {
        arguments.emplace_back("-c");
        arguments.push_back(pair);
    }
    return arguments;
}

// With a listing that names hooks before goals the result is still goals, hooks, because the loop
// follows switched_off_features.
std::vector<std::string> codex_features_to_disable(std::string_view feature_listing) {
    std::vector<std::string> features;
    for (const auto name : switched_off_features) {
        if (lists_feature(feature_listing, name)) features.emplace_back(name);
    }
    return features;
}

std::optional<std::string> check_codex_startup(std::string_view startup_output) {
    auto startup = model::read_json_text<codex_startup::Startup>(startup_output);
    // A record that cannot be read stops the turn; it is not taken to mean that there are no
    // requirements.
    if (!startup) return codex_failed;
    const auto& requirements = startup->config_requirements.requirements;
    if (requirements && conflicts(*requirements)) return codex_policy_conflict;
    return std::nullopt;
}

// Joins nine fixed arguments, the overrides, a "--disable" pair for each feature and a closing
// "-", which makes exec read its prompt from standard input. Two disabled features give 9 + 36 + 4
// + 1 = 50 arguments.
std::vector<std::string> codex_exec_arguments(const std::vector<std::string>& disabled_features) {
    std::vector<std::string> arguments{"exec",  "--strict-config", "--ignore-user-config", "--ignore-rules",
                                       "--ephemeral", "--skip-git-repo-check", "--json", "--color", "never"};
    const auto overrides = codex_overrides();
    arguments.insert(arguments.end(), overrides.begin(), overrides.end());
    for (const auto& feature : disabled_features) {
        arguments.emplace_back("--disable");
        arguments.push_back(feature);
    }
    arguments.emplace_back("-");
    return arguments;
}

// Returns the full answer or a sentence for the user. Partial texts may already have reached
// turn.target when a later step fails, so the returned value decides the outcome.
asio::awaitable<Answer> run_codex_turn(InstalledTurn turn) {
    auto login = co_await probe_codex_login(turn.program, turn.workspace, probe_limit);
    if (!login) co_return std::unexpected(login.error().sentence);
    const auto home = platform::home_directory();
    const auto codex_folder = environment_value("CODEX_HOME");
    auto startup = codex_home(turn.program, turn.workspace, home, codex_folder);
    if (!startup) co_return std::unexpected(startup.error());
    auto checked = co_await check_compatibility(turn.program, turn.workspace, std::move(*startup));
    if (!checked) co_return std::unexpected(checked.error());
    if (auto refused = check_codex_startup(checked->second)) co_return std::unexpected(*refused);

    // Built a second time because the first command was moved into check_compatibility.
    auto command = codex_home(turn.program, turn.workspace, home, codex_folder);
    if (!command) co_return std::unexpected(command.error());
    const auto arguments = codex_exec_arguments(checked->first);
    auto spawned = co_await spawn_installed_assistant(*command, arguments, false);
    if (!spawned) co_return std::unexpected(spawned.error());
    auto& child = **spawned;
    Run run;
    // The handler holds references to run and turn.target, which both live in this coroutine's
    // frame until the exchange is done.
    const AssistantLineHandler handle = [&run, &target = turn.target](const Json& event) {
        return handle_event(run, event, target);
    };
    // The system prompt travels in the input ahead of the message: "Be brief" and "Hi" become "Be
    // brief", a blank line, then "Hi".
    std::string input = turn.system_prompt + "\n\n" + turn.text;
    if (auto exchanged = co_await exchange_assistant_lines(child, std::move(input), handle); !exchanged) {
        co_return std::unexpected(std::move(exchanged.error()));
    }
    // A stream that stops before turn.completed is a failure even if an answer was stored.
    if (!run.completed) co_return std::unexpected(codex_failed);
    const auto status = co_await child.wait();
    if (status != 0) co_return std::unexpected(codex_failed);
    if (!run.answer || text::is_blank(*run.answer)) co_return std::unexpected(codex_failed);
    // Sends the whole final text once the exit status is known to be good. It also covers a run
    // whose text came only with item.completed.
    emit_phase_delta(turn.target, *run.answer);
    co_return std::move(*run.answer);
}

}  // namespace sorvel::ai
