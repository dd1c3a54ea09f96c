/*
 * Serves the password-manager commands, the opening of setup guides and the choice of an SSH key
 * file. A guide is requested by a short name, looked up in a fixed table and opened by the
 * desktop's handler in a child process. Browsing and status are passed on to secret_sources, and
 * their records are written as JSON.
 */
#include "ipc/password_manager.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "command/file_dialogs.hpp"
#include "ipc/app_error_reply.hpp"
#include "platform/child_run.hpp"
#include "common/utf8.hpp"

namespace sorvel::ipc {
namespace {

// Both views must point at text that lives for the whole run, as the literals in the tables do.
struct Guide {
    std::string_view name;
    std::string_view address;
};

// The outside parties' own pages on the subject.
constexpr Guide password_manager_guides[] = {
    {"cli", "https://developer.1password.com/docs/cli/get-started/"},
    {"ssh", "https://developer.1password.com/docs/ssh/agent/"},
};
constexpr Guide connection_guides[] = {
    {"supabase", "https://supabase.com/docs/guides/database/connecting-to-postgres"},
    {"neon", "https://neon.tech/docs/connect/connect-from-any-app"},
    {"railway", "https://docs.railway.com/guides/postgresql"},
};

// The desktop's handler for web addresses, started with a fixed argument list.
constexpr const char* desktop_opener = "/usr/bin/xdg-open";
// Handed to the child run as its time limit.
constexpr std::chrono::seconds opener_deadline{30};

// The match is exact, so "CLI" does not find "cli". The returned view points into the table and
// stays valid.
std::optional<std::string_view> address_of(std::span<const Guide> guides, std::string_view name) {
    for (const auto& guide : guides) {
        if (guide.name == name) return guide.address;
    }
    return std::nullopt;
}

// `guides` and `name` are views held across a suspension, so their targets must live until the
// coroutine ends. The callers keep the string in their own frame and await the result there.
asio::awaitable<command::CommandOutcome> open_guide(std::span<const Guide> guides, std::string_view name,
                                                    const char* unsupported, const char* not_opened) {
    // A request can only select an address from the table; it never supplies one.
    const auto address = address_of(guides, name);
    if (!address) co_return command::fail(unsupported);
    // Named locals only: GCC 12 mishandles braced temporaries in co_await expressions.
    std::vector<std::string> arguments{desktop_opener, std::string(*address)};
    auto environment = platform::current_environment();
    // The opener is named twice: as the program to run and, in `arguments`, as the child's
    // argument zero.
    auto status = co_await platform::run_quiet_child(desktop_opener, std::move(arguments), std::move(environment),
                                                     opener_deadline);
    // A child without a status and one that ended with a nonzero code get the same sentence.
    if (!status || *status != 0) co_return command::fail(not_opened);
    co_return command::ReplyJson(nullptr);
}

// Accepts only an absolute path. An unset HOME, an empty one (its first character is the
// terminator) and a relative one such as "me" all give no value.
std::optional<std::filesystem::path> home_directory() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home);
}

template <class Record>
command::ReplyJson reply_of(const Record& record) {
    return model::write_json_value(record);
}

}  // namespace

asio::awaitable<command::CommandOutcome> browse_onepassword(command::CommandContext&, secret_sources::BrowseRequest request) {
    auto result = co_await secret_sources::browse_onepassword(std::move(request));
    if (!result) co_return failure(std::move(result.error()));
    co_return reply_of(*result);
}

asio::awaitable<command::CommandOutcome> password_manager_status(command::CommandContext&, bool include_agent) {
    // A missing home directory is no error here; it is passed on as an empty optional.
    auto status = co_await secret_sources::password_manager_status(include_agent, home_directory());
    co_return reply_of(status);
}

asio::awaitable<command::CommandOutcome> open_password_manager_help(command::CommandContext&, std::string topic) {
    // `topic` lives in this coroutine's frame, which stays until open_guide has finished with its
    // view.
    co_return co_await open_guide(password_manager_guides, topic, "Choose a supported password-manager setup guide.",
                                  "The setup guide could not be opened.");
}

asio::awaitable<command::CommandOutcome> open_connection_help(command::CommandContext&, std::string provider) {
    co_return co_await open_guide(connection_guides, provider, "Choose a supported database connection guide.",
                                  "The connection guide could not be opened.");
}

// Replies with the path alone; the key file is not opened here.
asio::awaitable<command::CommandOutcome> choose_ssh_key(command::CommandContext& context) {
    command::FileDialogRequest request;
    request.kind = command::FileDialogRequest::Kind::open_file;
    request.window_label = context.window_label;
    request.title = "Choose SSH private key";
    auto answer = co_await context.dialogs.show(context.runtime, std::move(request));
    // Every outcome but `chosen` returns inside the switch, so answer.path is read only after a
    // real choice.
    switch (answer.outcome) {
        case command::FileDialogAnswer::Outcome::cancelled: co_return command::ReplyJson(nullptr);
        case command::FileDialogAnswer::Outcome::not_local: co_return command::fail("The chosen item is not a local file.");
        case command::FileDialogAnswer::Outcome::chosen: break;
    }
    // Linux paths are plain bytes in no fixed encoding, while JSON text has to be UTF-8, hence the
    // conversion.
    co_return command::ReplyJson(text::utf8_lossy(answer.path.native()));
}

}  // namespace sorvel::ipc
