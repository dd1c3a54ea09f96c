/*
 * Writes a private settings file and agent definition, starts the program on them, and holds a
 * JSON-RPC conversation with it, one JSON message per line. The requests go out strictly one at a
 * time: initialize, session/new, a model change if needed, then session/prompt. Each waits for its
 * own response before the next is sent. The answer text arrives in notifications during the prompt
 * and gathers in a Session, while the prompt's response only tells why the turn stopped. A failure
 * at any step ends the turn with a sentence for the user.
 */
#include "ai/installed/gemini/antigravity_turn.hpp"

#include <unicode/uchar.h>

#include <fstream>
#include <system_error>

#include "ai/installed/discovery.hpp"
#include "common/text_rules.hpp"
#include "common/utf8.hpp"

namespace sorvel::ai {
namespace {

using Json = nlohmann::json;
using Answer = std::expected<std::string, std::string>;

// The ids only have to differ within one turn, since a response is matched by equality and not by
// order. A model change, id 4, is sent before the prompt, id 3.
constexpr std::uint64_t initialize_id = 1;
constexpr std::uint64_t session_id = 2;
constexpr std::uint64_t prompt_id = 3;
constexpr std::uint64_t model_id = 4;

// The name here, the file name sorvel-chat.md and the --agent argument in run_antigravity_turn all
// spell sorvel-chat; change them together.
constexpr std::string_view agent_definition =
    "---\n"
    "name: sorvel-chat\n"
    "description: Answer SQL questions using only the supplied text.\n"
    "tools: [send_message]\n"
    "mainAgent: true\n"
    "subagent: false\n"
    "commandExecutionPolicy: off\n"
    "mcpServers: []\n"
    "skills: []\n"
    "plugins: []\n"
    "---\n"
    "Respond directly to the user using the supplied context.\n";

std::string profile_settings() {
    Json settings = Json::object();
    settings["agentMode"] = "";
    settings["allowNonWorkspaceAccess"] = false;
    settings["enableTerminalSandbox"] = true;
    settings["historySize"] = 0;
    // The nested braces make nlohmann build an object, because the inner pair starts with a
    // string: {"deny": ["command(*)", ...]}. The list of plain strings inside it becomes an array.
    settings["permissions"] = {{"deny",
                                {"command(*)", "unsandboxed(*)", "read_file(*)", "write_file(*)", "read_url(*)",
                                 "execute_url(*)", "download_url(*)", "mcp(*)"}}};
    settings["toolPermission"] = "strict";
    return settings.dump();
}

bool write_whole_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the test flushes the buffer, so a full disk that shows only at the flush
    // still counts as a failure. A file that could not be opened also ends up false here.
    out.close();
    return static_cast<bool>(out);
}

// Decides which characters belong to a word for is_gemini_name. Letter-like and other numbers
// count besides decimal digits, so the superscript in "gemini²" is part of the word and the name
// does not match.
bool alphanumeric(char32_t c) {
    if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The state of one prompt: id is what each update has to name, and answer grows chunk by chunk up
// to max_antigravity_text_bytes.
struct Session {
    std::string id;
    std::string answer;
};

// A session/update notification during the prompt; a sentence ends the turn.
std::expected<void, std::string> handle_update(Session& session, const Json& message, const DeltaTarget& target) {
    const Json* params = json_member(message, "params");
    const auto* session_name = params ? json_string_member(*params, "sessionId") : nullptr;
    const Json* update = params ? json_member(*params, "update") : nullptr;
    const auto* kind = update ? json_string_member(*update, "sessionUpdate") : nullptr;
    if (!session_name || *session_name != session.id || !update->is_object() || !kind) {
        return std::unexpected(assistant_unexpected);
    }
    // The agent is meant to answer from the supplied text alone, so even the report of a tool call
    // ends the turn.
    if (*kind == "tool_call" || *kind == "tool_call_update") return std::unexpected(assistant_requested_tools);
    // Other kinds of update, and chunks whose content is not text, are skipped without ending the
    // turn.
    if (*kind != "agent_message_chunk") return {};
    const Json* content = json_member(*update, "content");
    const auto* content_type = content ? json_string_member(*content, "type") : nullptr;
    if (!content_type || *content_type != "text") return {};
    const auto* text = json_string_member(*content, "text");
    if (!text) return std::unexpected(assistant_unexpected);
    // Tested before appending, so the stored answer never passes the limit. With 262140 bytes
    // held, a chunk of 4 is accepted and a chunk of 5 ends the turn. The partial answer is then
    // dropped.
    if (session.answer.size() + text->size() > max_antigravity_text_bytes) {
        return std::unexpected(antigravity_too_large);
    }
    session.answer += *text;
    // The target is handed the whole answer so far, not just the new chunk: after "SELECT" and "
    // 1" it gets "SELECT 1".
    emit_phase_delta(target, session.answer);
    return {};
}

// Reads until the response to request `id`; in the prompt phase the session's updates are handled on the way.
asio::awaitable<std::expected<Json, std::string>> await_response(ProcessGroupGuard& child, std::uint64_t id,
                                                                 Session* prompting, const DeltaTarget& target) {
    for (;;) {
        auto line = co_await read_assistant_json_line(child);
        if (!line) co_return std::unexpected(line.error());
        // A read that succeeds without a message leaves nothing to wait for, so it ends the turn
        // instead of looping.
        if (!*line) co_return std::unexpected(assistant_unexpected);
        const Json& message = **line;
        const auto* version = json_string_member(message, "jsonrpc");
        if (!version || *version != "2.0") co_return std::unexpected(assistant_unexpected);
        if (const auto* method = json_string_member(message, "method")) {
            // In JSON-RPC a message with both a method and an id is a request that expects a
            // reply. This client serves none, so such a message is taken as an attempt to use a
            // tool.
            if (json_member(message, "id")) co_return std::unexpected(assistant_requested_tools);
            if (prompting && *method == "session/update") {
                if (auto handled = handle_update(*prompting, message, target); !handled) {
                    co_return std::unexpected(handled.error());
                }
            }
            // Notifications other than the prompt's updates are passed over. Before the prompt,
            // prompting is null and session/update is ignored too.
            continue;
        }
        const Json* answered = json_member(message, "id");
        // Only one request is outstanding at a time, so any other id is a protocol error. The id
        // has to come back as an unsigned number: the string "3" does not answer request 3.
        if (!answered || !answered->is_number_unsigned() || answered->get<std::uint64_t>() != id) {
            co_return std::unexpected(assistant_unexpected);
        }
        if (const Json* error = json_member(message, "error")) {
            const Json* code = json_member(*error, "code");
            // These two codes lead to the advice to sign in. Any other code, such as -32603, or a
            // missing or non-integer one, gives the general failure sentence.
            const bool sign_in = code && code->is_number_integer() && (*code == -32000 || *code == -32001);
            co_return std::unexpected(sign_in ? antigravity_sign_in : antigravity_failed);
        }
        const Json* result = json_member(message, "result");
        if (!result) co_return std::unexpected(assistant_unexpected);
        // Copies the result out, because message refers into line, which ends with this pass of
        // the loop.
        co_return *result;
    }
}

// Sends one request and waits for its result.
asio::awaitable<std::expected<Json, std::string>> request(ProcessGroupGuard& child, std::uint64_t id,
                                                          std::string method, Json params, Session* prompting,
                                                          const DeltaTarget& target) {
    // A request that could not be written is not waited for, as no response would come.
    auto sent = co_await send_acp_request(child, id, std::move(method), std::move(params));
    if (!sent) co_return std::unexpected(sent.error());
    co_return co_await await_response(child, id, prompting, target);
}

}  // namespace

// Splits the text into runs of letters and digits and compares each with "gemini" as it ends.
// "Gemini 2.5 Pro" matches at the first space and "my-gemini_x" at the underscore, but "gemini2"
// and "geminis" do not. A value that is not a string is false.
bool is_gemini_name(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    std::string run;
    bool plain = true;  // the run holds only ASCII letters so far
    auto ends_run = [&] {
        const bool found = plain && run == "gemini";
        run.clear();
        plain = true;
        return found;
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto point = text::decode_utf8_at(text, at);
        // A malformed byte is read as U+FFFD, which is neither letter nor digit and so ends the
        // run. Stepping one byte past it keeps the loop moving.
        const char32_t c = point ? point->value : U'\uFFFD';
        at += point ? point->length : 1;
        if (!alphanumeric(c)) {
            if (ends_run()) return true;
            continue;
        }
        if (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            // Setting bit 0x20 lowers an ASCII letter: 'G' 0x47 becomes 'g' 0x67.
            run += static_cast<char>(c | 0x20);
        } else {
            // A digit or non-ASCII letter is not stored but spoils the whole run, so "gémini"
            // cannot pass as its remaining letters.
            plain = false;
        }
    }
    // The last run has no separator after it, so a text that is just "Gemini" is decided here.
    return ends_run();
}

// Understands two shapes of result. A model entry in configOptions takes precedence and settles
// the choice, even when it offers no Gemini model; the models object is read only when there is no
// such entry. In both, a Gemini model that is already current is kept, otherwise the first one
// listed is selected. The choice holds copies of the strings, so it may outlive the result.
ModelChoice choose_antigravity_model(const Json& result) {
    const Json* options = json_member(result, "configOptions");
    if (options && options->is_array() && !options->empty()) {
        const Json* model_option = nullptr;
        for (const auto& option : *options) {
            const auto* category = json_string_member(option, "category");
            const auto* id = json_string_member(option, "id");
            if ((category && *category == "model") || (id && *id == "model")) {
                model_option = &option;
                break;
            }
        }
        if (model_option) {
            const auto* config_id = json_string_member(*model_option, "id");
            if (!config_id) return NoGeminiModel{};
            const auto* current = json_string_member(*model_option, "currentValue");
            std::vector<const Json*> candidates;
            if (const Json* list = json_member(*model_option, "options"); list && list->is_array()) {
                // Options may be listed directly or inside groups, and both can be mixed. One
                // level is flattened in order: [A, {options: [B, C]}] gives A, B, C.
                for (const auto& element : *list) {
                    const Json* group = json_member(element, "options");
                    if (group && group->is_array()) {
                        for (const auto& inner : *group) candidates.push_back(&inner);
                    } else {
                        candidates.push_back(&element);
                    }
                }
            }
            const std::string* first = nullptr;
            for (const Json* candidate : candidates) {
                const auto* value = json_string_member(*candidate, "value");
                const Json* name = json_member(*candidate, "name");
                if (!value || !name || !is_gemini_name(*name)) continue;
                // The loop goes on after the first match for the sake of this test: with Gemini
                // models x and y listed and y current, y is kept instead of switching to x.
                if (current && *value == *current) return KeepModel{};
                if (!first) first = value;
            }
            if (first) return SelectOption{*config_id, *first};
            return NoGeminiModel{};
        }
    }
    const Json* models = json_member(result, "models");
    const Json* available = models ? json_member(*models, "availableModels") : nullptr;
    if (!available || !available->is_array()) return NoGeminiModel{};
    const auto* current = json_string_member(*models, "currentModelId");
    const std::string* first = nullptr;
    for (const auto& candidate : *available) {
        const auto* id = json_string_member(candidate, "modelId");
        const Json* name = json_member(candidate, "name");
        if (!id || !name || !is_gemini_name(*name)) continue;
        if (current && *id == *current) return KeepModel{};
        if (!first) first = id;
    }
    if (first) return SelectModel{*first};
    return NoGeminiModel{};
}

asio::awaitable<std::expected<void, std::string>> send_acp_request(ProcessGroupGuard& child, std::uint64_t id,
                                                                   std::string method, Json params) {
    Json message = Json::object();
    message["id"] = id;
    message["jsonrpc"] = "2.0";
    message["method"] = std::move(method);
    message["params"] = std::move(params);
    // The compact dump escapes line breaks inside strings, so the added newline is the only one
    // and marks the end of the message. The replace handler turns invalid UTF-8 in the user's text
    // into U+FFFD, where the default would throw.
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    co_return co_await write_assistant_input(child, std::move(line));
}

// Takes the turn by value so that its folders, texts and target live in the coroutine frame across
// every suspension; the helpers receive only references to them.
asio::awaitable<Answer> run_antigravity_turn(InstalledTurn turn) {
    const auto profile = turn.workspace / "profile";
    const auto project = turn.workspace / "workspace";
    const auto settings_folder = profile / ".gemini" / "antigravity-cli";
    const auto agents_folder = project / ".agents" / "agents";
    std::error_code error;
    std::filesystem::create_directories(settings_folder, error);
    // Skipped after a failure, since a second call would overwrite the first error.
    if (!error) std::filesystem::create_directories(agents_folder, error);
    if (error) co_return std::unexpected(antigravity_profile_unprepared);
    if (!write_whole_file(settings_folder / "settings.json", profile_settings()) ||
        !write_whole_file(agents_folder / "sorvel-chat.md", agent_definition)) {
        co_return std::unexpected(antigravity_profile_unwritten);
    }

    auto command = resolve_assistant_executable(turn.program, project);
    if (!command) co_return std::unexpected(command.error());
    // HOME is the private profile, so a program looking for its settings under the home folder
    // finds the file just written and not the user's own.
    command->environment.push_back("HOME=" + profile.string());
    command->environment.push_back("XDG_CONFIG_HOME=" + (profile / ".config").string());
    const std::vector<std::string> arguments{"acp",     "--stdio",     "--sandbox", "--disable-telemetry",
                                             "--include-default-customizations=false", "--agent", "sorvel-chat",
                                             "--log-file", (turn.workspace / "acp.log").string()};
    auto spawned = co_await spawn_installed_assistant(*command, arguments, false);
    if (!spawned) co_return std::unexpected(spawned.error());
    // Never waited for: the guard ends the program's group however the turn ends.
    auto& child = **spawned;
    const DeltaTarget& target = turn.target;

    Json initialize_params = {
        {"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
        {"clientInfo", {{"name", "Sorvel"}, {"version", "1.0.0"}}},
        {"protocolVersion", 1}};
    // The null session means updates are not collected yet; only the prompt passes one.
    auto initialized = co_await request(child, initialize_id, "initialize", std::move(initialize_params), nullptr, target);
    if (!initialized) co_return std::unexpected(initialized.error());
    // Both the protocol version and the exact agent name have to match before a session is opened;
    // anything else is reported as an outdated CLI.
    const Json* version = json_member(*initialized, "protocolVersion");
    const Json* agent = json_member(*initialized, "agentInfo");
    const auto* agent_name = agent ? json_string_member(*agent, "name") : nullptr;
    if (!version || !version->is_number_integer() || *version != 1 || !agent_name ||
        *agent_name != "Antigravity ACP Server") {
        co_return std::unexpected(antigravity_outdated);
    }

    Json session_params = {{"cwd", project.string()}, {"mcpServers", Json::array()}};
    auto opened = co_await request(child, session_id, "session/new", std::move(session_params), nullptr, target);
    if (!opened) co_return std::unexpected(opened.error());
    const auto* opened_id = json_string_member(*opened, "sessionId");
    if (!opened_id || opened_id->empty()) co_return std::unexpected(assistant_unexpected);
    Session session{*opened_id, {}};

    // Settled before the prompt is sent, so the question never goes to a model that did not pass
    // is_gemini_name.
    const auto choice = choose_antigravity_model(*opened);
    if (std::holds_alternative<NoGeminiModel>(choice)) co_return std::unexpected(antigravity_no_gemini);
    if (const auto* select = std::get_if<SelectModel>(&choice)) {
        Json params = {{"modelId", select->model_id}, {"sessionId", session.id}};
        auto chosen = co_await request(child, model_id, "session/set_model", std::move(params), nullptr, target);
        if (!chosen) co_return std::unexpected(chosen.error());
    } else if (const auto* option = std::get_if<SelectOption>(&choice)) {
        Json params = {{"configId", option->config_id}, {"sessionId", session.id}, {"value", option->value}};
        auto chosen = co_await request(child, model_id, "session/set_config_option", std::move(params), nullptr, target);
        if (!chosen) co_return std::unexpected(chosen.error());
        // The response to the change is read by the same rules, and only KeepModel confirms it. If
        // value g was selected, the response has to list a Gemini model as current, or the turn
        // ends before the prompt.
        if (!std::holds_alternative<KeepModel>(choose_antigravity_model(*chosen))) {
            co_return std::unexpected(antigravity_no_gemini);
        }
    }

    Json prompt_part = Json::object();
    // The system prompt travels in the same text part as the question, set off by a blank line.
    prompt_part["text"] = turn.system_prompt + "\n\n" + turn.text;
    prompt_part["type"] = "text";
    Json prompt_params = Json::object();
    prompt_params["prompt"] = Json::array();
    prompt_params["prompt"].push_back(std::move(prompt_part));
    prompt_params["sessionId"] = session.id;
    // Passing the session here lets the updates that precede the response fill session.answer.
    auto prompted = co_await request(child, prompt_id, "session/prompt", std::move(prompt_params), &session, target);
    if (!prompted) co_return std::unexpected(prompted.error());
    const auto* stop = json_string_member(*prompted, "stopReason");
    // Any stop reason but end_turn fails the turn, even if text was already shown through the
    // target, and so does an answer that is blank.
    if (!stop || *stop != "end_turn" || text::is_blank(session.answer)) co_return std::unexpected(antigravity_stopped);
    // The explicit move is needed because a member of a local object is not moved on its own.
    co_return std::move(session.answer);
}

}  // namespace sorvel::ai
