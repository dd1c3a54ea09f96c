#pragma once

// What crosses mcp.sock and the server's standard input: bounded UTF-8 lines,
// one bridge request and one bridge reply per connection.

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_read.hpp"

namespace sorvel::mcp {

// A line may hold this many bytes, its line feed included.
inline constexpr std::size_t max_line_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t read_buffer_bytes = 8192;

inline constexpr const char* line_too_long = "Request exceeds size limit.";
inline constexpr const char* line_not_utf8 = "Request must be UTF-8.";

enum class LineFault { too_long, not_utf8, receive, late };

struct LineFailure {
    LineFault fault = LineFault::receive;
    std::string text;
};

// A line (with its line feed when it had one), nothing at the end of the
// stream, or a failure.
using LineRead = std::expected<std::optional<std::string>, LineFailure>;

// A buffered reader over a file descriptor (standard input or a socket).
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // A line not complete by the deadline fails as late, however steadily its bytes trickle in.
    LineReader(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

    // Takes at most the limit plus one byte, so an over-long line is refused
    // without being read whole; bytes after the line stay buffered.
    LineRead read_request_line();

private:
    // Waits until a read would not block; false when the deadline passed first.
    bool wait_readable() const;

    int fd_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::array<char, read_buffer_bytes> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// Writes every byte, repeating interrupted writes; sockets never raise SIGPIPE.
bool write_all(int fd, std::string_view bytes);

// The compact JSON text of a value; invalid UTF-8 in strings is replaced.
std::string compact_json(const model::Json& value);

// {"arguments":…,"tool":…} and a line feed.
std::string bridge_request_line(const std::string& tool, const model::Json& arguments);

// {"ok":…} or {"error":…} and a line feed.
std::string bridge_reply_line(const std::expected<model::Json, std::string>& outcome);

}  // namespace sorvel::mcp
