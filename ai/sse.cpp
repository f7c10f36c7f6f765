/*
 * Turns a byte stream cut at arbitrary points into server-sent events. Feeding appends to one
 * buffer; each parse step resumes at the unfinished line, records field values as offsets into
 * that buffer and returns an event at the empty line that ends it. Offsets are kept because
 * appending may move the buffer, and feeding shifts them when it drops consumed bytes. Parsing has
 * to run dry between feeds, or finished events go on counting against the size limit.
 */
#include "ai/sse.h"

#include <algorithm>
#include <cstring>

namespace quarnel::ai {

void SseReader::reset()
{
    m_pending_name.reset();
    m_pending_data.reset();
    m_buffer.clear();
    m_joined.clear();
    m_consumed = 0;
    m_line_start = 0;
    m_scan = 0;
    m_overflow = false;
    m_data_joined = false;
    m_field_seen = false;
}

void sse_feed(SseReader& r, std::string_view bytes)
{
    if (r.m_overflow)
        return;
    if (!bytes.empty() && r.m_buffer.capacity() < SSE_FIRST_RESERVE)
        r.m_buffer.reserve(std::max(SSE_FIRST_RESERVE, bytes.size()));
    if (r.m_consumed > 0) {
        // Dropped lazily here, in one move, rather than after every dispatched event.
        const size_t consumed = r.m_consumed;
        r.m_buffer.erase(0, consumed);
        r.m_line_start -= consumed;
        // The scan position can lag behind the consumed bytes, since finding a line moves only
        // m_line_start; a plain subtraction would then wrap around.
        r.m_scan = r.m_scan > consumed ? r.m_scan - consumed : 0;
        if (r.m_pending_name)
            r.m_pending_name->start -= consumed;
        if (r.m_pending_data)
            r.m_pending_data->start -= consumed;
        r.m_consumed = 0;
    }
    // Tested after the drop, so dispatched bytes do not count. The piece that would pass the limit
    // is not appended even in part.
    if (r.m_buffer.size() + bytes.size() > SSE_MAX_HELD_BYTES) {
        r.m_overflow = true;
        return;
    }
    r.m_buffer.append(bytes);
}

std::optional<SseEvent> SseReader::dispatch()
{
    SseEvent event;
    event.name = m_pending_name ? view(*m_pending_name) : std::string_view("message");
    if (m_data_joined)
        event.data = m_joined;
    else if (m_pending_data)
        event.data = view(*m_pending_data);
    // m_joined is left alone here because event.data may still view it; the next join clears it.
    m_pending_name.reset();
    m_pending_data.reset();
    m_data_joined = false;
    m_field_seen = false;
    return event;
}

std::optional<SseEvent> sse_parse_events(SseReader& r)
{
    const std::string& buf = r.m_buffer;
    for (;;) {
        const size_t resume = std::max(r.m_scan, r.m_line_start);
        if (resume >= buf.size()) {
            r.m_scan = buf.size();
            return std::nullopt;
        }
        const void* found = std::memchr(buf.data() + resume, '\n', buf.size() - resume);
        if (found == nullptr) {
            r.m_scan = buf.size();
            return std::nullopt;
        }
        const size_t line_feed = static_cast<const char*>(found) - buf.data();
        const size_t start = r.m_line_start;
        size_t end = line_feed;
        r.m_line_start = line_feed + 1;
        if (end > start && buf[end - 1] == '\r')
            --end;

        if (end == start) {
            r.m_consumed = line_feed + 1;
            if (r.m_field_seen)
                return r.dispatch();
            continue;
        }
        if (buf[start] == ':')
            continue;

        const std::string_view line(buf.data() + start, end - start);
        const size_t colon = line.find(':');
        const std::string_view field = line.substr(0, colon);
        // For "data: hi" at offset 0 the colon is at 4, one space is skipped and the value becomes
        // {6, 2}. A line without a colon is all field name and has an empty value.
        SseReader::Range value{end, 0};
        if (colon != std::string_view::npos) {
            size_t value_start = start + colon + 1;
            if (value_start < end && buf[value_start] == ' ')
                ++value_start;
            value = {value_start, end - value_start};
        }
        r.m_field_seen = true;

        if (field == "data") {
            if (r.m_data_joined) {
                r.m_joined.push_back('\n');
                r.m_joined.append(r.view(value));
            } else if (r.m_pending_data) {
                // A second data line forces a copy, since the two values do not touch in the
                // buffer: "data: a" and "data: b" give "a", a line feed and "b".
                r.m_joined.clear();
                r.m_joined.append(r.view(*r.m_pending_data));
                r.m_joined.push_back('\n');
                r.m_joined.append(r.view(value));
                r.m_data_joined = true;
            } else {
                r.m_pending_data = value;
            }
        } else if (field == "event") {
            r.m_pending_name = value;
        }
    }
}

} // namespace quarnel::ai
