/*
 * Turns the learned completion state into compact JSON on disk and back. The Record tables tie
 * JSON names to struct fields for the shared reader and writer. Loading checks the file's kind and
 * size by path, again on the open descriptor and once more while reading, then parses it and
 * applies check_limits. Saving fills a temporary file next to the target, syncs it and then puts
 * it in place. Saving does not run check_limits, so callers must hand over a state within the
 * limits or the next load refuses it.
 */
#include "completion_learning/learning_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "model/record_form.hpp"
#include "platform/atomic_file.hpp"
#include "platform/bounded_file.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/paths.hpp"
#include "platform/persist_file.hpp"
#include "platform/temporary_file.hpp"
#include "common/sentence_with.hpp"

namespace sorvel::model {

using enum Presence;
using completion_learning::CompletionLearningState;
using completion_learning::SelectionContext;
using completion_learning::SelectionValue;

// The JSON name need not match the field: the file says lastUsed where the struct says last_used.
// Renaming a string here changes the file format, and since the members are required, older files
// would no longer load.
template <>
struct Record<SelectionValue> {
    static constexpr std::string_view expecting = "struct SelectionValue";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"candidate", &SelectionValue::candidate, required},
        Member{"lastUsed", &SelectionValue::last_used, required},
    };
};

template <>
struct Record<SelectionContext> {
    static constexpr std::string_view expecting = "struct SelectionContext";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"scope", &SelectionContext::scope, required},
        Member{"context", &SelectionContext::context, required},
        Member{"sequence", &SelectionContext::sequence, required},
        Member{"recent", &SelectionContext::recent, required},
        Member{"values", &SelectionContext::values, required},
    };
};

template <>
struct Record<CompletionLearningState> {
    static constexpr std::string_view expecting = "struct CompletionLearningState";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"version", &CompletionLearningState::version, required},
        Member{"revision", &CompletionLearningState::revision, required},
        Member{"enabled", &CompletionLearningState::enabled, required},
        Member{"contexts", &CompletionLearningState::contexts, required},
        Member{"seen", &CompletionLearningState::seen, required},
    };
};

// The header declares these instantiations extern, so users of the header rely on the ones made
// here. They must come after the Record specializations above, which have to be declared before
// anything instantiates them.
template struct RecordForm<SelectionValue>;
template struct RecordForm<SelectionContext>;
template struct RecordForm<CompletionLearningState>;

}  // namespace sorvel::model

namespace sorvel::completion_learning {
namespace {

constexpr std::string_view temporary_prefix = ".completion-learning-";
// The sentences about bad data can promise a recovery because configure_learning, when asked to
// reset, carries on after a failed load and writes a fresh state.
constexpr std::string_view not_regular = "Completion learning data must be a regular file. Reset learned completions to recover.";
constexpr std::string_view oversized = "Completion learning data is oversized. Reset learned completions to recover.";
constexpr std::string_view oversized_or_irregular =
    "Completion learning data is oversized or irregular. Reset learned completions to recover.";
constexpr std::string_view invalid = "Completion learning data is invalid. Reset learned completions to recover.";
constexpr std::string_view unsupported = "Completion learning data is unsupported. Reset learned completions to recover.";
constexpr std::string_view no_directory = "Completion learning directory is unavailable.";

std::unexpected<std::string> system_failure(int error) { return std::unexpected(std::string(std::strerror(error))); }

// off_t is signed, so a negative size is refused before the cast. A file of exactly 2,097,152
// bytes still passes.
bool too_large(off_t size) { return size < 0 || static_cast<std::uintmax_t>(size) > max_learning_bytes; }

bool all_ids(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        if (!is_learning_id(id)) return false;
    }
    return true;
}

// The limits a loaded state must meet, beyond its JSON form.
std::expected<void, std::string> check_limits(const CompletionLearningState& state) {
    // A wrong version, too many contexts or a bad seen list is reported as unsupported; faults
    // inside a context are reported as invalid below.
    if (state.version != learning_version || state.contexts.size() > max_contexts || state.seen.size() > max_seen ||
        !all_ids(state.seen)) {
        return text::failure(unsupported);
    }
    // Scope and context together identify an entry, so the same scope may recur with another
    // context. The views in the set point into state, which stays unchanged during the check.
    std::set<std::pair<std::string_view, std::string_view>> places;
    for (const auto& context : state.contexts) {
        if (!is_learning_id(context.scope) || !is_learning_id(context.context) ||
            !places.emplace(context.scope, context.context).second || context.recent.size() > max_recent ||
            context.values.size() > max_values || !all_ids(context.recent)) {
            return text::failure(invalid);
        }
        std::set<std::string_view> candidates;
        for (const auto& value : context.values) {
            // last_used may equal the context's sequence but not exceed it: with sequence 5, a
            // value of 6 is refused. learn in the store subtracts the two as unsigned numbers and
            // relies on this to avoid wrapping. A repeated candidate is refused here, while recent
            // may hold repetitions.
            if (!is_learning_id(value.candidate) || value.last_used > context.sequence ||
                !candidates.insert(value.candidate).second) {
                return text::failure(invalid);
            }
        }
    }
    return {};
}

}  // namespace

std::string CompletionLearningState::serialize() const { return model::write_json(*this, model::JsonStyle::compact); }

bool is_learning_id(std::string_view text) {
    // The length counts bytes. Upper-case digits are refused below, so one identifier has one
    // spelling and plain string comparison is enough to match it.
    if (text.size() != learning_id_length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::expected<std::filesystem::path, std::string> completion_learning_path(std::string_view identifier) {
    auto directory = platform::application_data_directory(std::string(identifier));
    if (!directory) return std::unexpected(directory.error());
    return *directory / learning_file_name;
}

std::expected<CompletionLearningState, std::string> load_completion_learning_state(const std::filesystem::path& path) {
    struct stat named {};
    // lstat looks at the link itself, so a symbolic link fails the regular-file test even when its
    // target is a regular file.
    if (::lstat(path.c_str(), &named) != 0) {
        // A missing file is the normal first start, not a failure: the reply is version 1,
        // revision 0, learning enabled and empty lists.
        if (errno == ENOENT) return CompletionLearningState{};
        return system_failure(errno);
    }
    if (!S_ISREG(named.st_mode)) return text::failure(not_regular);
    if (too_large(named.st_size)) return text::failure(oversized);
    // O_NOFOLLOW and O_NONBLOCK: whatever replaced the file since is refused, never waited on.
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return system_failure(errno);
    struct stat opened {};
    // The path may have come to name another file between lstat and open. Checking the descriptor
    // settles what is actually read, whatever happens to the name afterwards.
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || too_large(opened.st_size)) {
        return text::failure(oversized_or_irregular);
    }
    // The cap is passed along with the size from fstat because the file can still grow between
    // that call and the read.
    auto bytes = platform::read_open_file(file.get(), max_learning_bytes, static_cast<std::size_t>(opened.st_size));
    if (!bytes) {
        if (bytes.error() == platform::FileReadFailure::too_large) return text::failure(oversized);
        return system_failure(errno);
    }
    auto state = model::read_json_text<CompletionLearningState>(*bytes);
    if (!state) return text::failure(invalid);
    if (auto checked = check_limits(*state); !checked) return std::unexpected(std::move(checked.error()));
    return std::move(*state);
}

std::expected<void, std::string> save_completion_learning_state(const std::filesystem::path& path,
                                                                const CompletionLearningState& state) {
    // A bare file name such as "a.json" has no parent and a path ending in a slash has no file
    // name; both are refused before anything is created.
    if (!path.has_parent_path() || !path.has_filename()) return text::failure(no_directory);
    const auto directory = path.parent_path();
    // Cleared so that an old error is not reported as this one; if the call fails and leaves errno
    // at 0, ENOTDIR stands in.
    errno = 0;
    // Owner-only like the other stores of the data directory.
    if (!platform::create_private_directories(directory)) return system_failure(errno != 0 ? errno : ENOTDIR);
    // The temporary file shares the target's directory because a rename cannot cross file systems.
    auto temporary = platform::create_temporary_file(directory, temporary_prefix, 0600);
    if (!temporary) return system_failure(temporary.error());
    // The mode must not depend on the file-creation mask.
    if (::fchmod(temporary->fd(), 0600) != 0) return system_failure(errno);
    if (auto written = platform::write_file_all(temporary->fd(), state.serialize()); !written) {
        return system_failure(written.error());
    }
    // The content must reach the disk before the file takes the final name; otherwise a crash
    // could leave that name on incomplete data.
    if (auto synced = platform::sync_file(temporary->fd()); !synced) return system_failure(synced.error());
    return platform::persist_temporary_file(*temporary, path);
}

}  // namespace sorvel::completion_learning
