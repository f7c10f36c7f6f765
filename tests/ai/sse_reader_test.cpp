/*
 * Checks that a server-sent event reader gives the same events however the bytes are cut into
 * pieces, and that the bytes it holds stay bounded. A table pairs streams with their expected
 * events; read_pieces feeds a reader piece by piece and drains it after each feed, so both
 * complete and half-received events are met. The split tests use a new reader for each run,
 * because unfinished bytes and the overflow state carry over between feeds. The limit tests feed
 * the reader directly and watch its overflow state.
 */
#include "ai/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

struct Event {
    // Reads "message" when the stream gave the event no name.
    std::string name;
    std::string data;
    bool operator==(const Event&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Event.
// Line feeds in data are printed raw.
void PrintTo(const Event& e, std::ostream* os) { *os << "{" << e.name << ", \"" << e.data << "\"}"; }

// Feeds the pieces one after another, reading every event after each feed as the stream
// loops do; the views are copied before the next step.
std::vector<Event> read_pieces(SseReader& reader, const std::vector<std::string_view>& pieces)
{
    std::vector<Event> events;
    for (std::string_view piece : pieces) {
        sse_feed(reader, piece);
        while (std::optional<SseEvent> e = sse_parse_events(reader))
            events.push_back({std::string(e->name), std::string(e->data)});
    }
    return events;
}

struct StreamCase {
    const char* what;
    std::string_view stream;
    // Only events closed by a blank line belong here; a trailing unfinished one is left out.
    std::vector<Event> events;
};

// A block gives an event once it has any line that is not a comment, even with no data: "id: 7"
// and "retry: 100" yield a message with empty data, as does the unknown field "Data". A
// comment-only block yields nothing. One space after the colon is dropped, and one CR before a
// line feed.
const StreamCase STREAMS[] = {
    {"two data lines join with a line feed", "data: a\ndata: b\n\n", {{"message", "a\nb"}}},
    {"the last event line wins", "event: x\nevent: y\ndata: d\n\n", {{"y", "d"}}},
    {"CR LF ends lines like LF", "event: ping\r\ndata: one\r\n\r\ndata: two\r\ndata: three\r\n\r\n",
     {{"ping", "one"}, {"message", "two\nthree"}}},
    {"a lone CR is an ordinary byte", "data: a\rdata: b\n\n", {{"message", "a\rdata: b"}}},
    {"CR CR LF keeps one CR", "data: v\r\r\n\n", {{"message", "v\r"}}},
    {"comments are no fields", ": keep-alive\n\n:ping\ndata: x\n\n", {{"message", "x"}}},
    {"id and retry count as fields", "id: 7\nretry: 100\n\ndata: z\nid: 8\n\n", {{"message", ""}, {"message", "z"}}},
    {"no space after the colon", "event:delta\ndata:{\"a\":1}\n\n", {{"delta", "{\"a\":1}"}}},
    {"two spaces keep one", "data:  x\n\n", {{"message", " x"}}},
    {"a bare field name", "data\n\n", {{"message", ""}}},
    {"field names are case-sensitive", "Data: x\nEVENT: y\n\n", {{"message", ""}}},
    {"blank lines between events are skipped", "\n\n\r\ndata: 1\n\n\n\ndata: 2\n\n", {{"message", "1"}, {"message", "2"}}},
    {"a multi-line event with its name", "event: e\ndata: 1\ndata:\ndata: 3\n\n", {{"e", "1\n\n3"}}},
    // A byte-order mark is not stripped: the first field is named "\xEF\xBB\xBFdata" and carries nothing.
    {"a leading byte-order mark hides the first field", "\xEF\xBB\xBF" "data: a\n\ndata: b\n\n",
     {{"message", ""}, {"message", "b"}}},
    {"an event without its blank line stays pending", "data: a\n\ndata: b\n", {{"message", "a"}}},
    {"names reset after each event", "event: first\ndata: 1\n\ndata: 2\n\n", {{"first", "1"}, {"message", "2"}}},
    {"multi-byte text passes unchanged", "data: \xD0\xBF\xD1\x80\xD0\xB8\n\n", {{"message", "\xD0\xBF\xD1\x80\xD0\xB8"}}},
};

TEST(SseReader, RecordedStreamsGiveTheirEventsAtEverySplitPoint)
{
    for (const StreamCase& c : STREAMS) {
        // Both ends are included, so the first or the second piece is empty once per stream.
        for (size_t split = 0; split <= c.stream.size(); ++split) {
            SseReader reader;
            EXPECT_EQ(read_pieces(reader, {c.stream.substr(0, split), c.stream.substr(split)}), c.events)
                << c.what << ", split at " << split;
        }
    }
}

// Parsing runs after every byte, so each CR is at some point the last byte received, before it is
// known whether a line feed follows.
TEST(SseReader, RecordedStreamsGiveTheirEventsFedByteByByte)
{
    for (const StreamCase& c : STREAMS) {
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < c.stream.size(); ++i)
            bytes.push_back(c.stream.substr(i, 1));
        SseReader reader;
        EXPECT_EQ(read_pieces(reader, bytes), c.events) << c.what;
    }
}

TEST(SseReader, RecordedStreamsGiveTheirEventsAtEveryPairOfSplitPoints)
{
    for (const StreamCase& c : STREAMS) {
        // Starting b at a keeps b - a from wrapping below zero and includes empty middle pieces. A
        // stream of n bytes takes (n + 1)(n + 2) / 2 runs: 28 for the 6 bytes of the bare field
        // name case.
        for (size_t a = 0; a <= c.stream.size(); ++a)
            for (size_t b = a; b <= c.stream.size(); ++b) {
                SseReader reader;
                EXPECT_EQ(read_pieces(reader, {c.stream.substr(0, a), c.stream.substr(a, b - a), c.stream.substr(b)}),
                          c.events)
                    << c.what << ", split at " << a << " and " << b;
            }
    }
}

TEST(SseReader, WhatFollowsTheLastEventIsLeftForTheCaller)
{
    SseReader reader;
    EXPECT_EQ(read_pieces(reader, {"data: a\n\nda", "ta: [DO"}), (std::vector<Event>{{"message", "a"}}));
    // The tail is joined across both feeds, and the bytes of the finished event are gone from it.
    EXPECT_EQ(reader.unconsumed(), "data: [DO");
}

TEST(SseReader, AStreamWithoutLineFeedsStopsAtTheLimitAndStaysStopped)
{
    SseReader reader;
    const std::string big(SSE_MAX_HELD_BYTES - 4, 'x');
    sse_feed(reader, "data: ");
    // Taking off 6 more bytes makes up for "data: ", so the reader now holds the limit minus 4.
    // The 5 bytes fed next bring it to one over.
    sse_feed(reader, std::string_view(big).substr(0, big.size() - 6));
    EXPECT_FALSE(reader.overflow());
    sse_feed(reader, "12345");
    EXPECT_TRUE(reader.overflow());
    // These line feeds would complete the event if the reader still accepted input.
    sse_feed(reader, "\n\n");
    EXPECT_FALSE(sse_parse_events(reader));
    EXPECT_TRUE(reader.overflow());

    // Reset must drop the held bytes as well as the overflow state, or "again" would come out
    // joined to the old text.
    reader.reset();
    EXPECT_FALSE(reader.overflow());
    EXPECT_EQ(read_pieces(reader, {"data: again\n\n"}), (std::vector<Event>{{"message", "again"}}));
}

TEST(SseReader, DispatchedEventsNoLongerCountAgainstTheLimit)
{
    // 24 MiB of small events pass: each feed drops what earlier events used.
    SseReader reader;
    const std::string event = "data: " + std::string(1000, 'y') + "\n\n";
    size_t count = 0;
    // The total has to exceed SSE_MAX_HELD_BYTES, or the test would pass even if used bytes were
    // never dropped.
    for (size_t fed = 0; fed < 24 * 1024 * 1024; fed += event.size()) {
        sse_feed(reader, event);
        while (sse_parse_events(reader))
            ++count;
    }
    EXPECT_FALSE(reader.overflow());
    // The division rounds up because the last event may run past 24 MiB: at 1008 bytes each, 24966
    // events fall 96 bytes short, so 24967 are fed.
    EXPECT_EQ(count, (24 * 1024 * 1024 + event.size() - 1) / event.size());
}

TEST(SseReader, AnEventSpreadOverManyLinesIsBoundedByTheSameLimit)
{
    // Each data line of one event is copied into the joined data, but the event's own lines are
    // held until it ends, so the limit bounds both.
    SseReader reader;
    const std::string line = "data: " + std::string(4096, 'z') + "\n";
    bool overflow = false;
    // The cap ends the loop if the limit never trips. It allows 5000 lines of 4103 bytes,
    // 20,515,000 in all, so a limit above that would need more lines.
    for (int i = 0; i < 5000 && !overflow; ++i) {
        sse_feed(reader, line);
        EXPECT_FALSE(sse_parse_events(reader));
        overflow = reader.overflow();
    }
    EXPECT_TRUE(overflow);
}

} // namespace
} // namespace quarnel::ai
