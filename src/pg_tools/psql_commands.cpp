#include "pg_tools/psql_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <optional>
#include <vector>

#include "pg_tools/tool_runner.hpp"
#include "platform/file_descriptor.hpp"
#include "common/utf8.hpp"

namespace sorvel::pg_tools {
namespace {


constexpr const char* unreadable = "The backup file cannot be read.";

// Words of SQL and of backslash-command arguments; bytes of UTF-8 sequences
// belong to words, so "fromé" is not the word "from".
bool word_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
char lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Longer words and names are kept cut: no word this scan looks for is that long.
constexpr std::size_t kept_word_bytes = 32;
// A longer $tag is read as SQL, which can only make the scan refuse more.
constexpr std::size_t kept_tag_bytes = 4096;
// How much of a refused command's name the sentence shows.
constexpr std::size_t shown_name_bytes = 40;

// pg_dump writes keys of 63 letters and digits; a longer one is no key of its.
constexpr std::size_t dump_key_bytes = 128;

// psql commands that start a program, run a file unchecked, or may pipe to
// a program: the refusal says so.
bool starts_programs(std::string_view name) {
    static constexpr std::string_view names[] = {"!", "e", "edit", "ef", "ev", "i", "include", "ir", "include_relative",
                                                 "o", "out", "g", "gx", "w", "write", "copy", "set", "gset", "setenv"};
    return std::ranges::find(names, name) != std::end(names);
}

// A word cut at kept_word_bytes, as written and in lower case.
struct Word {
    std::string text;
    std::string folded;
    bool empty() const { return text.empty(); }
    void add(unsigned char c) {
        if (text.size() >= kept_word_bytes) return;
        text += static_cast<char>(c);
        folded += lower(c);
    }
    void clear() {
        text.clear();
        folded.clear();
    }
};

// Follows one script the way psql reads it, byte by byte, so that a script
// of any size and any line length passes through a bounded state. One
// scanner assumes standard_conforming_strings on (a backslash in '...' is a
// plain character), the other off (it escapes the next one): which one psql
// uses depends on the server, so a command either of them sees is refused.
class Scanner {
public:
    explicit Scanner(bool backslash_escapes) : backslash_escapes_(backslash_escapes) {}

    // False once a refused command was seen; refusal() then says which.
    bool feed(std::string_view bytes) {
        if (refusal_) return false;
        for (const char c : bytes) {
            step(static_cast<unsigned char>(c));
            if (refusal_) return false;
        }
        return true;
    }

    // A command cut short by the end of the script is refused too.
    bool finish() {
        if (!refusal_ && (state_ == State::meta_name || state_ == State::meta_key)) refuse();
        return !refusal_;
    }

    const std::optional<AppError>& refusal() const { return refusal_; }
    std::size_t refused_line() const { return meta_line_; }
    const std::vector<std::size_t>& key_lines() const { return key_lines_; }

private:
    enum class State {
        sql,
        quote,              // '...'
        quote_backslash,    // after a backslash that escapes in '...'
        quote_end,          // after the ' that ends '...' unless another follows
        identifier,         // "..."
        dollar_open,        // $tag being read
        dollar_quote,       // $tag$ ... $tag$
        block_comment,
        line_comment,
        meta_name,          // \name
        meta_key,           // the key of pg_dump's own \restrict or \unrestrict
        copy_data,
    };

    void step(unsigned char c) {
        // psql reads lines as C strings: what follows a NUL on its line, the
        // line end included, is lost, and the next line joins what is left.
        // No backup holds one; a script that does would not read as scanned.
        if (c == '\0') return refuse_nul();
        const unsigned char before = last_byte_;
        last_byte_ = c;
        switch (state_) {
            case State::copy_data: return copy_byte(c);
            case State::sql: return sql_byte(c, before == '\n');
            case State::quote:
                if (c == '\\' && (backslash_escapes_ || escape_string_)) {
                    state_ = State::quote_backslash;
                } else if (c == '\'') {
                    state_ = State::quote_end;
                }
                return newline(c);
            case State::quote_backslash:
                state_ = State::quote;
                return newline(c);
            case State::quote_end:
                // '' inside a string is one quote; anything else follows the string.
                if (c == '\'') {
                    state_ = State::quote;
                    return;
                }
                state_ = State::sql;
                return sql_byte(c);
            case State::identifier:
                if (c == '"') state_ = State::sql;
                return newline(c);
            case State::dollar_open: return dollar_open_byte(c);
            case State::dollar_quote:
                if (c == static_cast<unsigned char>(tag_[matched_])) {
                    if (++matched_ == tag_.size()) state_ = State::sql;
                } else {
                    matched_ = c == '$' ? 1 : 0;
                }
                return newline(c);
            case State::block_comment:
                if (previous_ == '/' && c == '*') {
                    ++comment_depth_;
                    previous_ = 0;
                } else if (previous_ == '*' && c == '/') {
                    previous_ = 0;
                    if (--comment_depth_ == 0) state_ = State::sql;
                } else {
                    previous_ = c;
                }
                return newline(c);
            case State::line_comment:
                // psql ends a comment at a carriage return too.
                if (c == '\n' || c == '\r') state_ = State::sql;
                return newline(c);
            case State::meta_name: return meta_name_byte(c);
            case State::meta_key: return meta_key_byte(c);
        }
    }

    // SQL text outside quotes and comments: words for the COPY statements,
    // parentheses, statement ends and backslash commands.
    void sql_byte(unsigned char c, bool line_start = false) {
        const unsigned char before = previous_;
        previous_ = c;
        if (c == '$' && word_.empty()) {
            end_word();
            tag_ = "$";
            state_ = State::dollar_open;
            return;
        }
        if (word_byte(c) || (c == '$' && !word_.empty())) {
            word_.add(c);
            return;
        }
        const bool e_prefix = word_.folded == "e" && word_.text.size() == 1;
        end_word();
        switch (c) {
            case '\'':
                escape_string_ = e_prefix;
                state_ = State::quote;
                return;
            case '"': state_ = State::identifier; return;
            case '-':
                if (before == '-') state_ = State::line_comment;
                previous_ = state_ == State::line_comment ? 0 : c;
                return;
            case '*':
                if (before == '/') {
                    state_ = State::block_comment;
                    comment_depth_ = 1;
                    previous_ = 0;
                }
                return;
            case '(': ++depth_; return;
            case ')':
                if (depth_ > 0) --depth_;
                return;
            case ';':
                // psql sends a statement at a semicolon outside parentheses only.
                if (depth_ == 0) end_statement();
                return;
            case '\\':
                meta_line_ = line_;
                meta_at_line_start_ = line_start;
                state_ = State::meta_name;
                name_.clear();
                return;
            default: return newline(c);
        }
    }

    void dollar_open_byte(unsigned char c) {
        if (c == '$') {
            tag_ += '$';
            matched_ = 0;
            state_ = State::dollar_quote;
            return newline(c);
        }
        if (word_byte(c) && !(tag_.size() == 1 && digit(c)) && tag_.size() < kept_tag_bytes) {
            tag_ += static_cast<char>(c);
            return;
        }
        // Not a tag after all ($1, a lone $): what was read is plain SQL.
        state_ = State::sql;
        previous_ = 0;
        for (std::size_t k = 1; k < tag_.size(); ++k) word_.add(static_cast<unsigned char>(tag_[k]));
        sql_byte(c);
    }

    // Words of the statement at the top level, for COPY ... FROM STDIN.
    void end_word() {
        if (word_.empty()) return;
        if (depth_ == 0) {
            if (statement_words_++ == 0) statement_first_ = word_.folded;
            if (previous_word_ == "from" && word_.folded == "stdin") from_stdin_ = true;
            previous_word_ = word_.folded;
        }
        word_.clear();
    }

    void end_statement() {
        end_word();
        if (statement_first_ == "copy" && from_stdin_) copy_block_found();
        statement_words_ = 0;
        statement_first_.clear();
        previous_word_.clear();
        from_stdin_ = false;
    }

    // A COPY ... FROM STDIN sent to the server: its data follows from the next
    // line to a line "\.". ON_ERROR_STOP is on and no command may turn it off,
    // so a COPY the server refuses ends the run before its lines are read.
    void copy_block_found() { ++copy_blocks_pending_; }

    void copy_byte(unsigned char c) {
        if (c != '\n') {
            if (copy_line_.size() < 3) copy_line_ += static_cast<char>(c);
            else copy_line_long_ = true;
            return;
        }
        const bool end = !copy_line_long_ && (copy_line_ == "\\." || copy_line_ == "\\.\r");
        copy_line_.clear();
        copy_line_long_ = false;
        ++line_;
        if (!end) return;
        if (copy_blocks_pending_ > 0) {
            --copy_blocks_pending_;
        } else {
            state_ = resume_state_;
        }
    }

    // Every state but COPY data counts lines here; a line's end starts the
    // COPY data a statement on it asked for.
    void newline(unsigned char c) {
        if (c != '\n') return;
        ++line_;
        if (copy_blocks_pending_ == 0) return;
        --copy_blocks_pending_;
        resume_state_ = state_;
        state_ = State::copy_data;
    }

    // After a backslash in SQL text. "\;" and "\:" are a plain ";" and ":";
    // anything else is a command named by a run of letters, digits and
    // underscores, or by the one character that follows.
    void meta_name_byte(unsigned char c) {
        const bool name_character = (c < 0x80 && word_byte(c));
        if (name_.empty() && (c == ';' || c == ':')) {
            state_ = State::sql;
            previous_ = 0;
            return;
        }
        if (name_.empty() && !name_character) {
            if (c != '\\' && c != ' ' && c != '\t' && c != '\r' && c != '\n') name_.add(c);
            return refuse();
        }
        if (name_character) {
            name_.add(c);
            return;
        }
        end_meta_name(c);
    }

    // Only pg_dump's own "\restrict KEY" at the start of a line, and later
    // "\unrestrict KEY" with the same key, each alone on its line, pass.
    void end_meta_name(unsigned char c) {
        const bool key_command = name_.folded == "restrict" || name_.folded == "unrestrict";
        if (!key_command || name_.text != name_.folded || !meta_at_line_start_ || c != ' ') return refuse();
        if (name_.folded == "restrict" ? !dump_key_.empty() : (dump_key_.empty() || unrestricted_)) return refuse();
        key_.clear();
        state_ = State::meta_key;
    }

    void meta_key_byte(unsigned char c) {
        const bool key_character = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (key_character && key_.size() < dump_key_bytes) {
            key_ += static_cast<char>(c);
            return;
        }
        if (c != '\n' || key_.empty()) return refuse();
        if (name_.folded == "restrict") {
            dump_key_ = key_;
        } else {
            if (key_ != dump_key_) return refuse();
            unrestricted_ = true;
        }
        key_lines_.push_back(meta_line_);
        state_ = State::sql;
        previous_ = 0;
        newline(c);
    }

    void refuse_nul() {
        meta_line_ = line_;
        refusal_ = app_error_from_message(
            "Line " + std::to_string(line_) +
            " of this SQL backup holds a NUL character, which psql does not read as written. Nothing was restored; "
            "remove it or run the script with psql yourself.");
    }

    void refuse() {
        const std::string shown = "\\" + text::utf8_lossy(std::string_view(name_.text).substr(0, shown_name_bytes));
        const std::string_view why = starts_programs(name_.folded) ? "can start a program on this computer"
                                                                   : "a restore does not run";
        refusal_ = app_error_from_message("Line " + std::to_string(meta_line_) + " of this SQL backup holds the psql command " +
                                          shown + ", which " + std::string(why) +
                                          ". Nothing was restored; remove that command or run the script with psql yourself.");
    }

    const bool backslash_escapes_;
    State state_ = State::sql;
    State resume_state_ = State::sql;
    std::size_t line_ = 1;
    unsigned char previous_ = 0;
    unsigned char last_byte_ = '\n';  // as if a line ended just before the script
    bool escape_string_ = false;
    std::string tag_;
    std::size_t matched_ = 0;
    int comment_depth_ = 0;

    Word word_;
    std::size_t depth_ = 0;
    std::size_t statement_words_ = 0;
    std::string statement_first_;
    std::string previous_word_;
    bool from_stdin_ = false;

    std::size_t copy_blocks_pending_ = 0;
    std::string copy_line_;
    bool copy_line_long_ = false;

    Word name_;
    std::size_t meta_line_ = 0;
    bool meta_at_line_start_ = false;
    std::string key_;
    std::string dump_key_;
    bool unrestricted_ = false;
    std::vector<std::size_t> key_lines_;

    std::optional<AppError> refusal_;
};

// Both readings of the script, fed alike; the first refusal in the file
// wins. pg_dump's key lines are those both readings find.
class Scanners {
public:
    bool feed(std::string_view bytes) { return conforming_.feed(bytes) & escaping_.feed(bytes); }
    bool finish() { return conforming_.finish() & escaping_.finish(); }

    std::expected<DumpKeyLines, AppError> outcome() const {
        const bool both = conforming_.refusal() && escaping_.refusal();
        const auto& first = both ? (escaping_.refused_line() < conforming_.refused_line() ? escaping_ : conforming_)
                                 : (conforming_.refusal() ? conforming_ : escaping_);
        if (first.refusal()) return std::unexpected(*first.refusal());
        DumpKeyLines lines;
        std::ranges::set_intersection(conforming_.key_lines(), escaping_.key_lines(), std::back_inserter(lines));
        return lines;
    }

private:
    Scanner conforming_{false};
    Scanner escaping_{true};
};

}  // namespace

std::expected<DumpKeyLines, AppError> check_psql_commands_in(std::string_view script) {
    Scanners scanners;
    if (scanners.feed(script)) scanners.finish();
    return scanners.outcome();
}

std::expected<DumpKeyLines, AppError> check_psql_commands(const std::string& path, const CancelSignal& cancel) {
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::unexpected(app_error_from_message(unreadable));
    Scanners scanners;
    std::vector<char> piece(psql_scan_piece_bytes);
    for (;;) {
        if (cancel.raised()) return std::unexpected(app_error_from_message(std::string(tool_cancelled)));
        const ssize_t count = ::read(file.get(), piece.data(), piece.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(app_error_from_message(unreadable));
        if (count == 0) {
            scanners.finish();
            break;
        }
        if (!scanners.feed(std::string_view(piece.data(), static_cast<std::size_t>(count)))) break;
    }
    return scanners.outcome();
}

}  // namespace sorvel::pg_tools
