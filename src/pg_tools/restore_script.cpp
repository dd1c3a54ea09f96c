#include "pg_tools/restore_script.hpp"

#include <cstdio>
#include <memory>

#include "common/text_rules.hpp"
#include "platform/utf8.hpp"

namespace sorvel::pg_tools {
namespace {

bool word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string upper(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Statements whose text we keep to recognise COPY ... FROM stdin.
constexpr std::size_t kept_statement_bytes = 4096;

// psql commands that start a program whatever their arguments, or run a file unchecked.
bool always_refused(std::string_view name) {
    static constexpr std::string_view names[] = {"e", "edit", "ef", "ev", "i", "include", "ir", "include_relative"};
    if (name.starts_with('!')) return true;
    for (auto refused : names) {
        if (name == refused) return true;
    }
    return false;
}

// Commands whose output or input may be a pipe to a program.
bool pipe_capable(std::string_view name) {
    static constexpr std::string_view names[] = {"o", "out", "g", "gx", "w", "write", "copy"};
    for (auto capable : names) {
        if (name == capable) return true;
    }
    return false;
}

// Reads a plain script line by line and follows what psql would: SQL text
// with its quotes and comments, backslash commands, and COPY data.
class PsqlCommandScanner {
public:
    std::expected<void, postgres::AppError> line(std::string_view text) {
        ++number_;
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (copy_data_) {
            if (text == "\\.") copy_data_ = false;
            return {};
        }
        std::size_t at = 0;
        while (at < text.size()) {
            const char c = text[at];
            const char next = at + 1 < text.size() ? text[at + 1] : '\0';
            switch (state_) {
                case State::single_quote:
                case State::escape_quote:
                    if (state_ == State::escape_quote && c == '\\') {
                        at += 2;
                        continue;
                    }
                    if (c == '\'') {
                        if (next == '\'') {
                            at += 2;
                            continue;
                        }
                        state_ = State::sql;
                    }
                    ++at;
                    continue;
                case State::double_quote:
                    if (c == '"') state_ = State::sql;
                    ++at;
                    continue;
                case State::dollar_quote:
                    if (text.substr(at).starts_with(dollar_tag_)) {
                        at += dollar_tag_.size();
                        state_ = State::sql;
                        continue;
                    }
                    ++at;
                    continue;
                case State::block_comment:
                    if (c == '/' && next == '*') {
                        ++comment_depth_;
                        at += 2;
                    } else if (c == '*' && next == '/') {
                        if (--comment_depth_ == 0) state_ = State::sql;
                        at += 2;
                    } else {
                        ++at;
                    }
                    continue;
                case State::sql: break;
            }
            if (c == '-' && next == '-') break;
            if (c == '/' && next == '*') {
                state_ = State::block_comment;
                comment_depth_ = 1;
                at += 2;
                continue;
            }
            if (c == '\'') {
                const bool escape = at > 0 && (text[at - 1] == 'e' || text[at - 1] == 'E') && (at < 2 || !word_byte(text[at - 2]));
                state_ = escape ? State::escape_quote : State::single_quote;
                keep(c);
                ++at;
                continue;
            }
            if (c == '"') {
                state_ = State::double_quote;
                keep(c);
                ++at;
                continue;
            }
            if (c == '$' && (at == 0 || !word_byte(text[at - 1]))) {
                std::size_t end = at + 1;
                while (end < text.size() && word_byte(text[end]) && !(end == at + 1 && text[end] >= '0' && text[end] <= '9')) ++end;
                if (end < text.size() && text[end] == '$') {
                    dollar_tag_ = std::string(text.substr(at, end - at + 1));
                    state_ = State::dollar_quote;
                    at = end + 1;
                    continue;
                }
            }
            if (c == '\\') {
                auto checked = meta_command(text, at);
                if (!checked) return std::unexpected(std::move(checked.error()));
                at = *checked;
                continue;
            }
            if (c == ';') {
                end_statement();
                ++at;
                continue;
            }
            keep(c);
            ++at;
        }
        keep(' ');
        return {};
    }

private:
    enum class State { sql, single_quote, escape_quote, double_quote, dollar_quote, block_comment };

    void keep(char c) {
        if (statement_.size() < kept_statement_bytes) statement_ += c;
    }

    void end_statement() {
        const std::string text = lower(statement_);
        statement_.clear();
        const std::string_view trimmed = text::trim(text);
        if (!trimmed.starts_with("copy") || (trimmed.size() > 4 && word_byte(trimmed[4]))) return;
        const auto from = trimmed.rfind(" from ");
        if (from == std::string_view::npos) return;
        if (text::trim(trimmed.substr(from + 6)).starts_with("stdin")) copy_data_pending_ = true;
    }

    // A backslash command at `at`: its name and arguments run to the line's end or to "\\".
    std::expected<std::size_t, postgres::AppError> meta_command(std::string_view text, std::size_t at) {
        std::size_t name_end = at + 1;
        if (name_end < text.size() && text[name_end] == '!') {
            ++name_end;
        } else {
            while (name_end < text.size() && text[name_end] != '\\' && text[name_end] != ' ' && text[name_end] != '\t') ++name_end;
        }
        const std::string name = lower(text.substr(at + 1, name_end - at - 1));
        std::size_t end = text.find("\\\\", name_end);
        const std::string_view arguments = text.substr(name_end, end == std::string_view::npos ? std::string_view::npos : end - name_end);
        const std::string_view first = text::trim(arguments);
        bool refused = always_refused(name) || arguments.find('`') != std::string_view::npos;
        if (!refused && pipe_capable(name)) {
            refused = first.starts_with('|') || first.starts_with(':') ||
                      (name == "copy" && lower(arguments).find("program") != std::string::npos);
        }
        if (refused) {
            const std::string shown = platform::utf8_lossy(text.substr(at, std::min<std::size_t>(name_end - at, 40)));
            return std::unexpected(postgres::app_error_from_message(
                "Line " + std::to_string(number_) + " of this SQL backup holds the psql command " + shown +
                ", which can start a program on this computer. Nothing was restored; remove that command or run the script "
                "with psql yourself."));
        }
        if (name == "copy" && copy_from_stdin(arguments)) copy_data_pending_ = true;
        return end == std::string_view::npos ? text.size() : end + 2;
    }

    static bool copy_from_stdin(std::string_view arguments) {
        const std::string text = lower(arguments);
        const auto from = text.find(" from ");
        return from != std::string::npos && text::trim(std::string_view(text).substr(from + 6)).starts_with("stdin");
    }

public:
    // Called after each line: COPY data starts on the line after its statement.
    void line_done() {
        if (copy_data_pending_) {
            copy_data_ = true;
            copy_data_pending_ = false;
        }
    }

private:
    State state_ = State::sql;
    std::string dollar_tag_;
    int comment_depth_ = 0;
    std::string statement_;
    bool copy_data_ = false;
    bool copy_data_pending_ = false;
    std::size_t number_ = 0;
};

}  // namespace

bool script_allows_transaction(std::string_view head) {
    const std::string text = platform::utf8_lossy(head);
    std::string previous;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = text::trim(line);
        if (line.empty() || line.starts_with("--")) continue;
        std::size_t at = 0;
        while (at < line.size()) {
            if (!word_byte(line[at])) {
                ++at;
                continue;
            }
            std::size_t stop = at;
            while (stop < line.size() && word_byte(line[stop])) ++stop;
            const std::string word = upper(line.substr(at, stop - at));
            at = stop;
            if (word == "VACUUM") return false;
            if ((previous == "CREATE" || previous == "DROP") && (word == "DATABASE" || word == "TABLESPACE")) return false;
            if (previous == "ALTER" && word == "SYSTEM") return false;
            if (previous == "REINDEX" && (word == "SYSTEM" || word == "DATABASE")) return false;
            if (previous == "DISCARD" && word == "ALL") return false;
            previous = word;
        }
    }
    return true;
}

bool scan_restore_script(const std::string& path) {
    File file(std::fopen(path.c_str(), "rbe"));
    if (!file) return true;
    std::string head(restore_scan_bytes, '\0');
    const std::size_t read = std::fread(head.data(), 1, head.size(), file.get());
    if (std::ferror(file.get())) return true;
    head.resize(read);
    return script_allows_transaction(head);
}

std::expected<void, postgres::AppError> check_psql_commands_in(std::string_view script) {
    PsqlCommandScanner scanner;
    while (!script.empty()) {
        const auto end = script.find('\n');
        auto checked = scanner.line(script.substr(0, end));
        if (!checked) return checked;
        scanner.line_done();
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    }
    return {};
}

std::expected<void, postgres::AppError> check_psql_commands(const std::string& path) {
    File file(std::fopen(path.c_str(), "rbe"));
    if (!file) return std::unexpected(postgres::app_error_from_message("The backup file cannot be read."));
    PsqlCommandScanner scanner;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::expected<void, postgres::AppError> outcome;
    for (;;) {
        const ssize_t length = ::getline(&buffer, &capacity, file.get());
        if (length < 0) break;
        std::string_view line(buffer, static_cast<std::size_t>(length));
        if (line.ends_with('\n')) line.remove_suffix(1);
        outcome = scanner.line(line);
        if (!outcome) break;
        scanner.line_done();
    }
    if (outcome && std::ferror(file.get())) outcome = std::unexpected(postgres::app_error_from_message("The backup file cannot be read."));
    std::free(buffer);
    return outcome;
}

}  // namespace sorvel::pg_tools
