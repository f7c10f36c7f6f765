// ai/sse.h: incremental server-sent-events parser of one streamed answer; a reader belongs to
// the one thread that reads its connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ai {

// Most bytes a reader holds undispatched at once (one event being built, or a line still
// missing its line feed). A stream that goes past it is cut off rather than held in memory.
inline constexpr size_t SSE_MAX_HELD_BYTES = 16 * 1024 * 1024;
inline constexpr size_t SSE_FIRST_RESERVE = 16 * 1024;

// One dispatched event. Both views point into the reader and stay valid until the next feed
// or the next step on the same reader.
struct SseEvent {
    std::string_view name;
    std::string_view data;
};

// The undispatched tail of a stream and the event being built from it. Feeding never copies
// a common single-line event a second time: its data comes back as a view into the buffer.
class SseReader {
public:
    // Set once the stream held more than SSE_MAX_HELD_BYTES; stays set until reset, and the
    // caller then ends the stream.
    bool overflow() const { return m_overflow; }
    // The bytes after the last dispatched event, for a caller inspecting what an ended body
    // left behind (there is no end-of-stream dispatch).
    std::string_view unconsumed() const { return std::string_view(m_buffer).substr(m_consumed); }
    // Empties the reader for the next exchange, keeping the buffers' capacity.
    void reset();

private:
    struct Range {
        size_t start = 0;
        size_t length = 0;
    };

    friend void sse_feed(SseReader& reader, std::string_view bytes);
    friend std::optional<SseEvent> sse_parse_events(SseReader& reader);

    std::optional<SseEvent> dispatch();
    std::string_view view(Range range) const { return std::string_view(m_buffer).substr(range.start, range.length); }

    std::optional<Range> m_pending_name;
    std::optional<Range> m_pending_data;
    std::string m_buffer;
    std::string m_joined;
    size_t m_consumed = 0;
    size_t m_line_start = 0;
    size_t m_scan = 0;
    bool m_overflow = false;
    bool m_data_joined = false;
    bool m_field_seen = false;
};

// Appends one received piece, cut anywhere. The caller checks overflow() afterwards.
void sse_feed(SseReader& reader, std::string_view bytes);

// The next complete event, or none when the held bytes end before one. Call it until it gives
// none after every feed. Lines end at a line feed (a carriage return before it is dropped);
// an event ends at an empty line that follows at least one field.
std::optional<SseEvent> sse_parse_events(SseReader& reader);

} // namespace quarnel::ai
