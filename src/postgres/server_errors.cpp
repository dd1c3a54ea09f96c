/*
 * Builds an AppError from the best source a libpq failure offers. A result with both an SQLSTATE
 * and a primary message is copied field by field. Any other text is first searched for server
 * reports in libpq's verbose layout, and only when none is found is it sorted by known phrases
 * into one of the client's failure kinds. The report search relies on the SQLSTATE standing right
 * after the severity, so connections must use verbose error text for start-up failures to keep
 * their codes.
 */
#include "postgres/server_errors.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace sorvel::postgres {
namespace {

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<std::string> field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The kind of a failure that the client reported in words.
AppError classify_client_text(std::string_view text, bool during_startup) {
    // The tests below run from top to bottom and the first match wins, so their order is part of
    // the result: a text with both "SSL" and "timeout expired" is a TLS failure.
    std::string cause = trimmed(text);
    // Must stay ahead of the TLS test: "channel binding required, but SSL not in use" holds a
    // phrase of both. The cause is replaced by a fixed sentence.
    if (contains(text, "channel binding")) {
        return client_error(client_failure::authentication, "server did not use channel binding");
    }
    if (contains(text, "SSL") || contains(text, "certificate") || contains(text, "TLS")) {
        return client_error(client_failure::tls, std::move(cause));
    }
    // All of these say no more than that the connection is gone, so the text is not kept as
    // detail.
    if (contains(text, "server closed the connection unexpectedly") || contains(text, "no connection to the server") ||
        contains(text, "connection not open") || contains(text, "connection pointer is NULL")) {
        return client_error(client_failure::closed);
    }
    if (contains(text, "timeout expired")) return client_error(client_failure::timeout, std::move(cause));
    if (contains(text, "fe_sendauth") || contains(text, "SCRAM") || contains(text, "authentication")) {
        return client_error(client_failure::authentication, std::move(cause));
    }
    // Both words are required, as in a complaint about an invalid sslmode value; "invalid" alone
    // is too common to mean a configuration mistake.
    if (contains(text, "invalid") && contains(text, "value")) {
        return client_error(client_failure::configuration, std::move(cause));
    }
    if (contains(text, "lost synchronization") || contains(text, "unexpected response") ||
        contains(text, "message type")) {
        return client_error(client_failure::unexpected_message, std::move(cause));
    }
    // Unrecognised text is a connect failure during start-up, even when empty. Later on, empty
    // text means a closed connection and anything else an I/O error.
    if (during_startup) return client_error(client_failure::connect, std::move(cause));
    if (cause.empty()) return client_error(client_failure::closed);
    return client_error(client_failure::io, std::move(cause));
}

// Five digits or capital letters: "42P01" passes, "42p01" does not. The casts keep negative char
// values out of the character functions, where they are undefined.
bool is_sqlstate(std::string_view text) {
    return text.size() == 5 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c));
           });
}

// Labels that libpq puts before the fields of a verbose server report.
constexpr std::array<std::string_view, 8> report_labels{"DETAIL:  ", "HINT:  ",     "QUERY:  ",    "CONTEXT:  ",
                                                         "LOCATION:  ", "STATEMENT:  ", "SCHEMA NAME:  ", "TABLE NAME:  "};

// One report "SEVERITY:  XXXXX: message\nDETAIL:  ...\nHINT:  ..." whose
// SQLSTATE starts at `code_at`, up to the end of `text`.
AppError parse_report(std::string_view text, std::size_t code_at) {
    // The caller has checked that five code characters and ": " stand at this position, so the
    // message starts 7 characters on.
    AppError error;
    error.code = std::string(text.substr(code_at, 5));
    std::string_view rest = text.substr(code_at + 7);
    // Split the rest into the message and labelled lines.
    std::size_t line_start = 0;
    std::string message;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
    // Points to the text that receives the current line. Lines without a label continue the field
    // before them, which keeps multi-line messages and details whole; null discards an unwanted
    // field along with its continuation lines.
    std::string* target = &message;
    // The bound includes the end itself, so text without a final line break is read to its last
    // line. An empty last line adds at most a line break, which the trimming below removes.
    while (line_start <= rest.size()) {
        auto line_end = rest.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = rest.size();
        std::string_view line = rest.substr(line_start, line_end - line_start);
        bool labelled = false;
        for (const auto label : report_labels) {
            if (line.starts_with(label)) {
                labelled = true;
                line.remove_prefix(label.size());
                if (label == "DETAIL:  ") {
                    detail.emplace();
                    target = &*detail;
                } else if (label == "HINT:  ") {
                    hint.emplace();
                    target = &*hint;
                } else {
                    target = nullptr;
                }
                break;
            }
        }
        if (target) {
            if (!labelled && !target->empty()) target->append("\n");
            target->append(line);
        }
        line_start = line_end + 1;
    }
    error.message = trimmed(message);
    if (detail) error.detail = trimmed(*detail);
    if (hint) error.hint = trimmed(*hint);
    return error;
}

// The sentence of another attempt's report, as a line of the detail.
std::string other_attempt_line(const AppError& report) {
    return "Another attempt failed too: " + report.message + " (SQLSTATE " + report.code.value_or("") + ").";
}

// The server reports in libpq's verbose text. libpq tries again after a
// refusal (without TLS after "prefer" was refused with it, or the next
// address) and reports every attempt: the wrong password is the cause the
// user must see and act on, so it leads with its code; the other attempts'
// sentences follow in the detail.
std::optional<AppError> parse_verbose_reports(std::string_view text) {
    std::vector<AppError> reports;
    std::vector<std::size_t> starts;
    // In "FATAL:  28P01: password" the match is at 5, the code at 8 and the ": " at 13. A label
    // such as "DETAIL:  " matches the search too but fails the code test. That test also guards
    // the second substr: five characters must exist before the position after them is read.
    for (std::size_t at = text.find(":  "); at != std::string_view::npos; at = text.find(":  ", at + 1)) {
        const auto code = text.substr(at + 3, 5);
        if (is_sqlstate(code) && text.substr(at + 8, 2) == ": ") starts.push_back(at + 3);
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::size_t end = text.size();
        if (i + 1 < starts.size()) {
            // The next report's line begins with libpq's "connection to server … failed: SEVERITY:  ".
            const auto line = text.rfind('\n', starts[i + 1]);
            // Ends this report before the line on which the next one begins, so that the next
            // one's prefix does not run into this message. If both share a line, the next code
            // itself is the limit.
            end = line == std::string_view::npos || line < starts[i] ? starts[i + 1] : line;
        }
        // The text is cut only at its end, so the start offset remains valid.
        reports.push_back(parse_report(text.substr(0, end), starts[i]));
    }
    if (reports.empty()) return std::nullopt;
    const auto lead = std::find_if(reports.begin(), reports.end(),
                                   [](const AppError& report) { return report.code == "28P01"; });
    // With a 28000 report followed by a 28P01 one, the second leads and the first becomes an
    // "Another attempt failed too" line. Without any 28P01 the first report leads.
    AppError error = lead != reports.end() ? *lead : reports.front();
    std::vector<std::string> lines;
    if (error.detail && !error.detail->empty()) lines.push_back(*error.detail);
    for (const auto& report : reports) {
        // Skips the lead itself and its exact repeats, such as the same refusal from a second
        // address; the search below drops repeats among the others.
        if (report.message == error.message && report.code == error.code) continue;
        auto line = other_attempt_line(report);
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
    }
    if (!lines.empty()) {
        std::string joined;
        for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
        error.detail = std::move(joined);
    }
    return error;
}

}  // namespace

// An empty cause counts as none, so the detail is never set to an empty text here.
AppError client_error(std::string_view kind, std::optional<std::string> cause) {
    AppError error = app_error_from_message(std::string(kind));
    if (cause && !cause->empty()) error.detail = std::move(cause);
    return error;
}

AppError app_error_from_result(const PGresult* result, bool during_startup) {
    // libpq hands out a null result when it has none to give, for instance on a lost connection.
    if (!result) return client_error(client_failure::closed);
    auto code = field(result, PG_DIAG_SQLSTATE);
    auto primary = field(result, PG_DIAG_MESSAGE_PRIMARY);
    // Errors that libpq raises itself carry no SQLSTATE, so they are judged by their text.
    if (!code || !primary) {
        const char* text = PQresultErrorMessage(result);
        return app_error_from_connection_text(text ? text : "", during_startup);
    }
    AppError error = app_error_from_message(std::move(*primary));
    error.code = std::move(code);
    error.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
    error.hint = field(result, PG_DIAG_MESSAGE_HINT);
    if (auto position = field(result, PG_DIAG_STATEMENT_POSITION)) {
        std::uint32_t value = 0;
        const auto* end = position->data() + position->size();
        if (std::from_chars(position->data(), end, value).ptr == end) error.position = value;
    }
    return error;
}

// Reports go first because a server message can hold client phrases: "password authentication
// failed" would otherwise match "authentication" and lose its code and hint.
AppError app_error_from_connection_text(std::string_view text, bool during_startup) {
    if (auto report = parse_verbose_reports(text)) return std::move(*report);
    return classify_client_text(text, during_startup);
}

}  // namespace sorvel::postgres
