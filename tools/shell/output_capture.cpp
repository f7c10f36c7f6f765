/*
 * Keeps the start and the end of a command's output while a reader thread drains the pipe, then
 * joins them into one text. Each chunk that output_reader_run reads goes through
 * output_capture_append, which fills the head window, then the ring of newest bytes, and tries
 * once to open a spill file when the two overflow. Once a job is attached, later chunks go to the
 * job instead. output_capture_finish puts the windows together around a truncation note. Reader,
 * attach and finish each take the capture's lock, and the job table's lock is taken only inside
 * it.
 */
#include "tools/shell/output_capture.h"

#include "platform/child_spawn.h"
#include "text/hex.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "tools/jobs/job_threads.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quarnel::tools {

namespace {

constexpr size_t CAPTURE_READ_CHUNK = 16'384;
// The longest one read waits, so a registered reader on a silent pipe asks about ten times a
// second whether it is still wanted.
constexpr int CAPTURE_READ_SLICE_MS = 100;
static_assert(PLAIN_TRUNCATION_NOTE.size() == 26);

void append_tail(OutputCapture& capture, std::string_view bytes)
{
    capture.tail_bytes.append(bytes);
}


// Null when no record has this id. The caller holds the table's lock for as long as it uses the
// pointer, which points into table.records.
JobRecord* capture_find_record(JobTable& table, uint32_t id)
{
    for (JobRecord& record : table.records)
        if (record.id == id)
            return &record;
    return nullptr;
}

} // namespace

void ByteRing::append(std::string_view bytes)
{
    // Must come first: a ring that never held a byte has capacity 0, and the modulo below would
    // divide by zero.
    if (bytes.empty())
        return;
    if (m_count + bytes.size() > m_buffer.size()) {
        // Grows (doubling) into a fresh buffer with the bytes in order; a ring at its window's
        // size never gets here, since its owner drops the oldest bytes first.
        std::string grown = text();
        grown.resize(std::max(m_count + bytes.size(), 2 * m_buffer.size()));
        m_buffer = std::move(grown);
        m_start = 0;
    }
    const size_t capacity = m_buffer.size();
    // The write may wrap. With capacity 8, start 6 and count 1, three new bytes begin at index 7:
    // one goes there and the other two to indexes 0 and 1.
    size_t at = (m_start + m_count) % capacity;
    const size_t first = std::min(bytes.size(), capacity - at);
    m_buffer.replace(at, first, bytes.substr(0, first));
    if (first < bytes.size())
        m_buffer.replace(0, bytes.size() - first, bytes.substr(first));
    m_count += bytes.size();
}

void ByteRing::drop_front(size_t count)
{
    count = std::min(count, m_count);
    // Also taken by an empty ring (0 == 0), which keeps the modulo below away from a buffer of
    // size 0.
    if (count == m_count) {
        clear();
        return;
    }
    m_start = (m_start + count) % m_buffer.size();
    m_count -= count;
}

std::string ByteRing::text() const
{
    std::string out;
    out.reserve(m_count);
    // The stretch up to the buffer's end comes first. What wrapped around follows from index 0,
    // and is zero bytes when nothing wrapped.
    const size_t first = std::min(m_count, m_buffer.size() - m_start);
    out.append(m_buffer, m_start, first);
    out.append(m_buffer, 0, m_count - first);
    return out;
}

std::string output_size_text(uint64_t size)
{
    if (size < 1024)
        return std::to_string(size) + " bytes";
    // KiB are rounded down, so 2047 bytes read "1 KiB"; from 1 MiB on the size is rounded to the
    // nearest tenth.
    if (size < 1'048'576)
        return std::to_string(size / 1024) + " KiB";
    // One digit after the point, from integer arithmetic so that rounding is the same everywhere.
    const uint64_t tenths = (size * 10 + 524'288) / 1'048'576;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

void output_capture_append(OutputCapture& capture, std::string_view chunk)
{
    // After a move the windows and the spill file stay as they were; the job alone receives the
    // bytes.
    if (capture.job_sink) {
        job_output_append(*capture.job_sink, chunk);
        return;
    }
    // An open spill file gets the chunk before the windows take their parts of it, so the file
    // follows the order of the stream.
    if (capture.spill_file)
        spill_write_capped(*capture.spill_file, chunk);
    const uint64_t n = capture.window_limit;
    if (capture.head_bytes.size() < n) {
        const size_t take = std::min<uint64_t>(n - capture.head_bytes.size(), chunk.size());
        capture.head_bytes.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (chunk.empty())
            return;
    }
    const uint64_t r = chunk.size();
    const uint64_t c = capture.tail_bytes.size();
    // Head and tail together no longer hold the stream. The file is tried only once per capture;
    // if it cannot be opened, the windows go on alone and the plain note is used.
    if (c + r > n) {
        if (!capture.spill_file && !capture.spill_tried) {
            capture.spill_tried = true;
            if (auto spill = spill_open_file(capture.spill_label)) {
                // Head, ring and the rest of this chunk are written in stream order. The head
                // already took its part of the chunk, so no byte is written twice.
                spill_write_capped(*spill, capture.head_bytes);
                spill_write_capped(*spill, capture.tail_bytes.text());
                spill_write_capped(*spill, chunk);
                capture.spill_file = std::move(spill);
            }
        }
        if (r < n) {
            // Makes just enough room: with a window of 100, 80 bytes held and 30 coming, the
            // oldest 10 go and the ring is full again.
            capture.tail_bytes.drop_front(c + r - n);
            capture.truncated = true;
            append_tail(capture, chunk);
            return;
        }
    } else if (r < n) {
        append_tail(capture, chunk);
        return;
    }
    // The chunk alone fills the window here. An empty ring and a chunk of exactly the window's
    // size lose nothing, so that case is not a truncation.
    if (c > 0 || r > n)
        capture.truncated = true;
    capture.tail_bytes.clear();
    append_tail(capture, chunk.substr(r - n));
}

void output_reader_run(platform::Fd pipe, std::shared_ptr<OutputCapture> capture, bool registered)
{
    const int fd = pipe.get();
    if (registered)
        reader_attach_thread(fd);
    std::array<char, CAPTURE_READ_CHUNK> buffer;
    for (;;) {
        if (registered && !reader_still_wanted(fd))
            break;
        auto got = platform::read_pipe_within(fd, buffer, CAPTURE_READ_SLICE_MS);
        // An error or a read of zero bytes ends the loop; a result without a value means the slice
        // passed with no data, and the loop goes round again.
        if (!got || (got->has_value() && **got == 0))
            break;
        if (!got->has_value())
            continue;
        // Held for one chunk only and not during the wait for data, so attach and finish can get
        // in between reads.
        std::lock_guard guard(capture->lock);
        output_capture_append(*capture, std::string_view(buffer.data(), **got));
    }
    std::lock_guard guard(capture->lock);
    // Set under the same lock that output_capture_attach_job takes. An attach therefore either
    // lists the pipe before this block removes it, or sees the flag and does not list it.
    capture->reader_ended = true;
    if (registered)
        reader_unregister(fd);
    if (capture->job_sink) {
        JobTable& table = *capture->job_sink->table;
        std::lock_guard table_guard(table.lock);
        // The number leaves the job's list before the descriptor is closed, and under the table's
        // lock, because the system may give a closed number to another file at once.
        if (capture->capture_pipe >= 0)
            if (JobRecord* record = capture_find_record(table, capture->job_sink->id))
                std::erase(record->live_pipes, capture->capture_pipe);
        pipe = platform::Fd();
    } else {
        pipe = platform::Fd();
    }
}

void output_capture_attach_job(OutputCapture& capture, const JobSink& sink)
{
    std::lock_guard guard(capture.lock);
    // A reader that has ended has closed its pipe, so its number must not be listed. The sink is
    // set in either case.
    if (!capture.reader_ended && capture.capture_pipe >= 0) {
        std::lock_guard table_guard(sink.table->lock);
        if (JobRecord* record = capture_find_record(*sink.table, sink.id))
            record->live_pipes.push_back(capture.capture_pipe);
    }
    capture.job_sink = sink;
}

FinishedCapture output_capture_finish(OutputCapture& capture)
{
    std::lock_guard guard(capture.lock);
    std::string note;
    if (capture.truncated)
        note = capture.spill_file ? format_truncation_note(*capture.spill_file) : std::string(PLAIN_TRUNCATION_NOTE);
    std::string_view head = capture.head_bytes;
    const std::string tail_all = capture.tail_bytes.text();
    std::string_view tail = tail_all;
    const uint64_t cap = capture.capture_cap;
    if (!note.empty() && cap != 0 && head.size() + note.size() + tail.size() > cap) {
        const uint64_t budget = note.size() > cap ? 0 : cap - note.size();
        // Each window may claim half the budget, and what one leaves unused goes to the other.
        // With a cap of 1000 and the 26-byte note the budget is 974: a head of 800 and a tail of
        // 300 keep 674 and 300.
        const uint64_t kept_tail = std::min<uint64_t>(tail.size(), budget - std::min<uint64_t>(head.size(), budget / 2));
        const uint64_t kept_head = std::min<uint64_t>(head.size(), budget - kept_tail);
        size_t head_end = kept_head;
        // A character cut by the head's end goes whole.
        for (size_t back = 1; back <= 3 && back <= head_end; ++back) {
            // Looks back for the last lead byte. If the head ends in E2 80, the second step back
            // finds E2, which needs three bytes but has two, so both are dropped.
            const unsigned char b = static_cast<unsigned char>(head[head_end - back]);
            if ((b & 0xC0) == 0x80)
                continue;
            size_t length = 1;
            if (b >= 0xF8)
                length = 1;
            else if (b >= 0xF0)
                length = 4;
            else if (b >= 0xE0)
                length = 3;
            else if (b >= 0xC0)
                length = 2;
            if (length > back)
                head_end -= back;
            break;
        }
        head = head.substr(0, head_end);
        tail = tail.substr(tail.size() - kept_tail);
        // The cut may have left up to three continuation bytes of a character whose lead byte is
        // gone.
        for (int skipped = 0; skipped < 3 && !tail.empty(); ++skipped) {
            const unsigned char b = static_cast<unsigned char>(tail.front());
            if (b < 0x80 || b > 0xBF)
                break;
            tail.remove_prefix(1);
        }
    }
    std::string text;
    text::utf8_append_lossy(text, head);
    if (note.empty()) {
        // Head and tail are one stretch of output: a sequence across their seam goes whole.
        text::utf8_append_lossy(text, tail);
        return FinishedCapture{.text = strip_escapes_if_present(std::move(text)), .truncated = capture.truncated};
    }
    // Each window loses its escapes on its own: a sequence cut at the head's end would run on
    // into the note and swallow its start, and the note naming the spill file would be lost.
    text = strip_escapes_if_present(std::move(text));
    text += note;
    std::string tail_text;
    text::utf8_append_lossy(tail_text, tail);
    text += strip_escapes_if_present(std::move(tail_text));
    return FinishedCapture{.text = std::move(text), .truncated = capture.truncated};
}

// capture_notes in result_text.cpp recognises this note by its wording, so its start, the ": " and
// its ending must change in both places together.
std::string format_truncation_note(const SpillFile& spill)
{
    const std::string size = output_size_text(spill.bytes_written);
    const std::string path = spill.spill_path.string();
    if (spill.write_stopped)
        return "\n… output truncated: the first " + size + " of it are in " + path +
               " — read it in parts with read, or grep it …\n";
    return "\n… output truncated: all " + size + " of it is in " + path + " — read it in parts with read, or grep it …\n";
}

std::string strip_escapes_if_present(std::string text)
{
    if (text.find('\x1b') == std::string::npos)
        return text;
    std::string stripped;
    stripped.reserve(text.size());
    strip_terminal_escapes(text, stripped);
    // An ESC in binary output can take the lead byte of a character with it; what is left of
    // that character must not reach the model as a raw byte.
    if (!text::utf8_is_valid(stripped))
        return text::utf8_lossy(stripped);
    return stripped;
}

// Joins the contents of the <S S="..."> elements in order and ignores what lies between them. An
// element without its closing tag ends the decoding, and what was decoded so far is returned.
std::string clixml_decode(std::string_view text)
{
    std::string result;
    size_t pos = 0;
    for (;;) {
        const size_t open = text.find("<S S=\"", pos);
        if (open == std::string_view::npos)
            break;
        const size_t tag_end = text.find("\">", open + 6);
        if (tag_end == std::string_view::npos)
            break;
        const size_t content_start = tag_end + 2;
        const size_t close = text.find("</S>", content_start);
        if (close == std::string_view::npos)
            break;
        const std::string_view content = text.substr(content_start, close - content_start);
        for (size_t i = 0; i < content.size();) {
            // An escape is seven characters, _xHHHH_: "_x000A_" gives a line feed. The length
            // check keeps the reads at i + 1 and i + 6 inside the content.
            if (content[i] == '_' && i + 7 <= content.size() && content[i + 1] == 'x' && content[i + 6] == '_') {
                unsigned value = 0;
                bool hex = true;
                for (size_t k = i + 2; k < i + 6; ++k) {
                    const int digit = text::hex_digit_value(content[k]);
                    value <<= 4;
                    if (digit < 0)
                        hex = false;
                    else
                        value |= unsigned(digit);
                }
                // Surrogate values are no characters of their own, so such an escape stays as
                // literal text. An escaped ESC is consumed without output, like a raw one below.
                if (hex && !(value >= 0xD800 && value <= 0xDFFF)) {
                    if (value != 0x1B)
                        text::utf8_push(result, value);
                    i += 7;
                    continue;
                }
            }
            if (content[i] == '&') {
                static constexpr auto each_entities_text = [](auto& row, auto&& text) { text(row.first); };
                static constexpr auto ENTITIES_PACKED = text::pack_rows(
                    [] {
                        return std::to_array<std::pair<std::string_view, char>>(
                            {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}});
                    },
                    each_entities_text);
                static constexpr text::RowsView<text::packed_rows<ENTITIES_PACKED, decltype(each_entities_text)>>
                    ENTITIES{};
                bool matched = false;
                // Each entity is decoded once, since i moves past it: "&amp;lt;" gives "&lt;" and
                // not "<". An unknown entity is copied as it stands.
                for (const auto& [entity, c] : ENTITIES) {
                    if (content.substr(i).starts_with(entity)) {
                        result.push_back(c);
                        i += entity.size();
                        matched = true;
                        break;
                    }
                }
                if (matched)
                    continue;
            }
            if (content[i] != '\x1b')
                result.push_back(content[i]);
            ++i;
        }
        pos = close + 4;
    }
    return result;
}

} // namespace quarnel::tools
