/*
 * Feeds hand-written server-sent event bodies to an EventStream and checks the answer or the
 * refusal that comes out. Chunks go through feed_event_stream, which adds to the stream's state
 * and can fail at once; finish_event_stream then decides whether the answer was complete. The
 * first test sends whole bodies, the second steps over each size limit by one byte, and the last
 * cuts a body into small chunks.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/cloud/event_stream.hpp"

namespace sorvel::ai {
namespace {

// The text goes into the JSON unescaped, so it must hold no quote, bare backslash or control
// character. The second line feed is the blank line that ends an event.
std::string fragment(const std::string& text) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

// The whole body in one chunk, then its end.
std::expected<std::string, std::string> read_all(const std::string& body) {
    EventStream stream;
    if (auto fed = feed_event_stream(stream, body); !fed) return std::unexpected(fed.error());
    return finish_event_stream(stream);
}

TEST(EventStream, EndsAnswersAsTheServerSaid) {
    struct Case {
        std::string body;
        std::string answer;   // when accepted
        const char* refusal;  // null: accepted
    };
    const std::string stop = "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n";
    // A body needs an end mark, either [DONE] or a finish_reason of stop: "Hi" alone is
    // incomplete, and so is a blank answer that was ended properly. An error key refuses the body
    // even when its value is null, while data that is valid JSON but no object is passed over.
    const Case cases[] = {
        {fragment("Hel") + fragment("lo") + "data: [DONE]\n", "Hello", nullptr},
        {fragment("Hi") + "data:[DONE]\n", "Hi", nullptr},
        {fragment("Hi") + stop, "Hi", nullptr},
        {fragment("Hi") + "data: [DONE]", "Hi", nullptr},  // last line without its line feed
        {fragment("Hi") + "event: ping\nid: 7\n: comment\nretry: 5\n\r\ndata: [DONE]\r\n", "Hi", nullptr},
        {fragment("Hi") + "data: [DONE]x\n", "", stream_invalid},
        {fragment("Hi"), "", stream_incomplete},
        {fragment("  ") + stop, "", stream_incomplete},
        {fragment("Hi") + "data: {\"choices\":[{\"finish_reason\":\"length\"}]}\n", "", stream_stopped_early},
        {"data: {\"error\":null}\n", "", stream_generation_error},
        {"data: {not json}\n", "", stream_invalid},
        {"data: [1,2]\ndata: \"text\"\n" + fragment("ok") + "data: [DONE]\n", "ok", nullptr},
        {"data: {\"choices\":[{\"delta\":{\"content\":\"a\\u0000b\"}}]}\n", "", answer_too_large},
        {"data: \xff\n", "", stream_invalid_text},
        {fragment("Hi") + "data: {\"choices\":[]}\ndata: [DONE]\n", "Hi", nullptr},
    };
    for (const auto& c : cases) {
        auto result = read_all(c.body);
        if (c.refusal) {
            ASSERT_FALSE(result) << c.body;
            EXPECT_EQ(result.error(), c.refusal) << c.body;
        } else {
            ASSERT_TRUE(result) << c.body << ": " << result.error();
            EXPECT_EQ(*result, c.answer);
        }
    }
}

TEST(EventStream, HoldsItsLimits) {
    const std::string exact(max_answer_bytes, 'x');
    EXPECT_TRUE(read_all(fragment(exact) + "data: [DONE]\n"));
    EXPECT_EQ(read_all(fragment(exact) + fragment("y")).error(), answer_too_large);

    // A pending line may grow to the limit; one more byte without a line feed fails.
    EventStream waiting;
    EXPECT_TRUE(feed_event_stream(waiting, std::string(max_pending_line_bytes, ':')));
    EXPECT_EQ(feed_event_stream(waiting, ":").error(), stream_event_too_large);
    // A longer line that arrives with its line feed in one chunk is taken.
    EventStream whole;
    EXPECT_TRUE(feed_event_stream(whole, ": " + std::string(100000, 'c') + "\n"));

    EventStream big;
    std::string comments;
    while (comments.size() < max_stream_body_bytes) comments += ": " + std::string(1000, 'c') + "\n";
    // Each line is 1003 bytes, so the loop can overshoot and this cuts back to the exact limit.
    // Ending on a line feed leaves no pending line, so the next byte can break only the body
    // limit.
    comments.resize(max_stream_body_bytes);
    comments.back() = '\n';
    EXPECT_TRUE(feed_event_stream(big, comments));
    EXPECT_EQ(feed_event_stream(big, "\n").error(), stream_too_large);
}

TEST(EventStream, ReadsLinesSplitAcrossChunks) {
    EventStream stream;
    const std::string body = fragment("a") + fragment("b") + fragment("c") + "data: [DONE]\n";
    std::vector<std::size_t> grown;
    // Seven bytes are fewer than one 47-byte fragment, so no chunk can finish two of them and each
    // growth of the answer is seen as its own size.
    for (std::size_t at = 0; at < body.size(); at += 7) {
        ASSERT_TRUE(feed_event_stream(stream, body.substr(at, 7)));
        if (grown.empty() || grown.back() != stream.answer.size()) grown.push_back(stream.answer.size());
    }
    EXPECT_EQ(finish_event_stream(stream).value(), "abc");
    EXPECT_EQ(grown, (std::vector<std::size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace sorvel::ai
