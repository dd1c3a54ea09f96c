// Bounded line reading and the bridge's request and reply lines.
#include "mcp/wire.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/utf8.hpp"

namespace sorvel::mcp {

bool LineReader::wait_readable() const {
    // Without a deadline the read that follows does the blocking.
    if (!deadline_) return true;
    for (;;) {
        // Rounded up, so that a remaining 0.4 ms becomes a wait of 1 ms and not 0, which would
        // count as late too early. Computed anew on each pass, so interruptions do not lengthen
        // the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wanted{fd_, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
        // An error or hang-up is left to the read that follows to report.
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    }
}

LineRead LineReader::read_request_line() {
    // One byte more than the limit is enough to tell an over-long line from a full one.
    constexpr std::size_t cap = max_line_bytes + 1;
    std::string line;
    for (;;) {
        // Reads only when the buffer is used up, so bytes left behind an earlier line are served
        // first.
        if (start_ == end_) {
            if (!wait_readable()) return std::unexpected(LineFailure{LineFault::late, {}});
            ssize_t received = 0;
            do {
                received = ::read(fd_, buffer_.data(), buffer_.size());
            } while (received < 0 && errno == EINTR);
            if (received < 0) {
                return std::unexpected(LineFailure{LineFault::receive, std::strerror(errno)});
            }
            // The end of the stream also ends a line without a line feed; what was gathered is
            // still returned.
            if (received == 0) break;
            start_ = 0;
            end_ = static_cast<std::size_t>(received);
        }
        const char* begin = buffer_.data() + start_;
        const char* end = buffer_.data() + end_;
        const char* feed = std::find(begin, end, '\n');
        const std::size_t available = static_cast<std::size_t>((feed == end ? end : feed + 1) - begin);
        const std::size_t take = std::min(available, cap - line.size());
        line.append(begin, take);
        start_ += take;
        if (!line.empty() && line.back() == '\n') break;
        if (line.size() == cap) break;
    }
    if (line.empty()) return std::nullopt;
    // Exactly 8388608 bytes pass only when the last is the line feed.
    if (line.size() > max_line_bytes || (line.size() == max_line_bytes && line.back() != '\n')) {
        return std::unexpected(LineFailure{LineFault::too_long, line_too_long});
    }
    // Checked on the whole line, because a character of several bytes may be split between two
    // reads.
    if (!text::is_utf8(line)) return std::unexpected(LineFailure{LineFault::not_utf8, line_not_utf8});
    return line;
}

bool write_all(int fd, std::string_view bytes) {
    struct stat info {};
    // send works only on sockets, while standard output may be a pipe, a file or a terminal.
    const bool socket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
    while (!bytes.empty()) {
        const ssize_t written =
            socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A call may write only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string compact_json(const model::Json& value) {
    // The default error handler would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, model::Json::error_handler_t::replace);
}

std::string bridge_request_line(const std::string& tool, const model::Json& arguments) {
    return compact_json(model::Json{{"arguments", arguments}, {"tool", tool}}) + "\n";
}

std::string bridge_reply_line(const std::expected<model::Json, std::string>& outcome) {
    const model::Json reply = outcome ? model::Json{{"ok", *outcome}} : model::Json{{"error", outcome.error()}};
    return compact_json(reply) + "\n";
}

}  // namespace sorvel::mcp
