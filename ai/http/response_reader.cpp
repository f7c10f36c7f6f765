// ai/http/response_reader.cpp: the answer parser.
#include "ai/http/response_reader.h"

#include "platform/error.h"
#include "text/hex.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::ai::http {

namespace {

// Parses one HTTP answer piece by piece as a state machine over reader.framing.
// response_reader_parse works through reader.pending; answer_head_parse picks the framing from the
// status and headers, and body bytes then pass through Length, UntilClose or the cycle of chunk
// states. head_request must be set before the head is parsed, because it decides whether a body is
// expected. Consumed bytes are cut from pending when the parser stops without an error; after an
// error pending keeps them.
TransportError metadata_over() { return TransportError::bad_answer("HTTP metadata over 65536 bytes"); }


// For these statuses the answer ends with its head, whatever the length headers say. 101 can get
// here because answer_head_parse does not treat it as interim.
bool no_body_status(uint16_t status) { return status == 101 || status == 204 || status == 304; }

} // namespace

// Control characters become escapes so that a bad value cannot break the message's line. Bytes
// from 0x80 up pass unchanged, which keeps UTF-8 text whole.
std::string quoted_for_message(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out.append("\\u{").append(text::hex_number(c)).append("}");
            } else {
                out += ch;
            }
        }
    }
    out += "\"";
    return out;
}

// A missing header and one that is not a number look the same to the caller; answer_head_parse
// then falls back to reading until the connection closes.
std::optional<uint64_t> content_length_of(const HeaderList& headers)
{
    const auto value = header_find(headers, "content-length");
    return value ? text::parse_u64(*value, text::LeadingPlus::allowed) : std::nullopt;
}

HttpResult<void> answer_head_parse(ResponseReader& reader, std::string_view head)
{
    if (!text::utf8_is_valid(head))
        return std::unexpected(TransportError::bad_answer("headers are not UTF-8"));
    size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    if (status_line.size() <= 4 || !status_line.starts_with("HTTP/"))
        return std::unexpected(TransportError::bad_answer("status line: " + std::string(status_line)));
    const size_t first_space = status_line.find(' ');
    std::string_view code;
    if (first_space != std::string_view::npos) {
        const std::string_view rest = status_line.substr(first_space + 1);
        // "HTTP/1.1 200 OK" gives "200". Without a reason phrase there is no second space, and the
        // rest of the line is the code.
        code = rest.substr(0, rest.find(' '));
    }
    const auto status = text::parse_u64(code, text::LeadingPlus::allowed);
    // The upper bound protects the narrowing below, where 65536 would otherwise become status 0.
    if (first_space == std::string_view::npos || !status || *status > 65535)
        return std::unexpected(TransportError::bad_answer("answer code: " + std::string(status_line)));
    const auto value = static_cast<uint16_t>(*status);
    // Returning before any field is changed leaves the framing at Head, so the next head is read
    // as the answer. 101 is final because the connection changes protocol after it.
    if (value >= 100 && value <= 199 && value != 101)
        return {};

    reader.head_done = true;
    reader.status = value;
    // The space after the version keeps a longer one such as "HTTP/1.10" from matching.
    reader.http11 = status_line.starts_with("HTTP/1.1 ");
    reader.headers.clear();
    while (line_end != std::string_view::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
        const size_t colon = line.find(':');
        // This also drops the empty lines that the closing blank line produces.
        if (colon == std::string_view::npos)
            continue;
        reader.headers.emplace_back(text::trim_unicode_white_space(line.substr(0, colon)),
                                    text::trim_unicode_white_space(line.substr(colon + 1)));
    }

    // Checked ahead of both length headers: the answer to a HEAD request may state the length of a
    // body that is not sent, and waiting for it would stall.
    const bool no_body = reader.head_request || no_body_status(value);
    if (const auto coding = header_find(reader.headers, "transfer-encoding")) {
        if (no_body) {
            reader.framing = Framing::Done;
            return {};
        }
        // Searching within the lower-cased value also finds "gzip, chunked". Chunked framing is
        // decided before content-length is looked at and so wins over it.
        if (ascii_lower(*coding).find("chunked") != std::string::npos) {
            reader.framing = Framing::ChunkSize;
            return {};
        }
    }
    if (no_body) {
        reader.framing = Framing::Done;
    } else if (const auto length = content_length_of(reader.headers)) {
        reader.remaining = *length;
        reader.framing = *length == 0 ? Framing::Done : Framing::Length;
    } else {
        reader.framing = Framing::UntilClose;
    }
    return {};
}

// Reads hexadecimal digits after cutting extensions and white space: "1A;name=x" gives 26.
HttpResult<uint64_t> chunk_size_parse(std::string_view line)
{
    line = line.substr(0, line.find(';'));
    if (!text::utf8_is_valid(line))
        return std::unexpected(TransportError::bad_answer("chunk size is not UTF-8"));
    const std::string_view trimmed = text::trim_unicode_white_space(line);
    std::string_view digits = trimmed;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    const auto fail = [&] {
        return std::unexpected(TransportError::bad_answer("chunk size: " + quoted_for_message(trimmed)));
    };
    // An empty line or a lone "+" must not count as 0, since a zero size ends the body.
    if (digits.empty())
        return fail();
    uint64_t value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return fail();
        // The shift by one digit needs the top four bits free. Sixteen F digits still fit and a
        // seventeenth digit fails, while leading zeros do no harm.
        if (value >> 60)
            return fail();
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

HttpResult<void> response_reader_parse(ResponseReader& reader, std::string& body)
{
    std::string& pending = reader.pending;
    size_t at = 0;
    // Cutting once per call, and not after each piece, keeps the views into `pending` valid during
    // a turn and avoids moving the remaining bytes for every chunk.
    const auto finish = [&]() -> HttpResult<void> {
        pending.erase(0, at);
        return {};
    };
    // Every turn consumes bytes or changes state; it ends when more bytes are needed.
    while (true) {
        const std::string_view rest = std::string_view(pending).substr(at);
        switch (reader.framing) {
        case Framing::Head: {
            // The blank line may be split between two arrivals, so the search backs up three
            // bytes: with 100 bytes already scanned it resumes at 97 and still finds an end whose
            // last byte has just come.
            const size_t from = reader.head_scan > 3 ? reader.head_scan - 3 : 0;
            const size_t end = rest.find("\r\n\r\n", from);
            if (end == std::string_view::npos) {
                // The limit applies to an unfinished head too, so pending cannot grow without end
                // while waiting for a blank line.
                if (rest.size() + reader.metadata_bytes > METADATA_LIMIT)
                    return std::unexpected(metadata_over());
                reader.head_scan = rest.size();
                return finish();
            }
            const size_t length = end + 4;
            // Interim heads add to the same counter, so a long run of them ends at the limit as
            // well.
            reader.metadata_bytes += length;
            if (reader.metadata_bytes > METADATA_LIMIT)
                return std::unexpected(metadata_over());
            QUARNEL_TRY(answer_head_parse(reader, rest.substr(0, length)));
            at += length;
            // After an interim head the next one starts at a new position, where the old scan
            // offset would skip bytes.
            reader.head_scan = 0;
            break;
        }
        case Framing::ChunkSize: {
            const size_t end = rest.find("\r\n");
            if (end == std::string_view::npos) {
                if (rest.size() > METADATA_LIMIT)
                    return std::unexpected(metadata_over());
                return finish();
            }
            // Size lines are measured singly and not added to metadata_bytes, so a long body of
            // many chunks does not use up the limit.
            if (end + 2 > METADATA_LIMIT)
                return std::unexpected(metadata_over());
            const uint64_t size = QUARNEL_TRY(chunk_size_parse(rest.substr(0, end)));
            at += end + 2;
            reader.remaining = size;
            reader.framing = size == 0 ? Framing::Trailers : Framing::ChunkData;
            break;
        }
        case Framing::ChunkData:
        case Framing::Length: {
            // The minimum is at most rest.size(), so the cast loses nothing even when a 64-bit
            // length exceeds size_t.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(reader.remaining, rest.size()));
            body.append(rest.substr(0, take));
            at += take;
            reader.remaining -= take;
            if (reader.remaining > 0)
                return finish();
            reader.framing = reader.framing == Framing::Length ? Framing::Done : Framing::ChunkEnd;
            break;
        }
        case Framing::ChunkEnd:
            // A lone CR may be half of the pair, so the check waits for two bytes before judging.
            if (rest.size() < 2)
                return finish();
            if (!rest.starts_with("\r\n"))
                return std::unexpected(TransportError::bad_answer("missing chunk CRLF"));
            at += 2;
            reader.framing = Framing::ChunkSize;
            break;
        case Framing::Trailers: {
            const size_t end = rest.find("\r\n");
            if (end == std::string_view::npos) {
                if (rest.size() + reader.metadata_bytes > METADATA_LIMIT)
                    return std::unexpected(metadata_over());
                return finish();
            }
            // Trailer lines are counted against the limit and then dropped; they do not reach
            // reader.headers. The empty line ends them.
            reader.metadata_bytes += end + 2;
            if (reader.metadata_bytes > METADATA_LIMIT)
                return std::unexpected(metadata_over());
            at += end + 2;
            if (end == 0)
                reader.framing = Framing::Done;
            break;
        }
        // Nothing here leads from this state to Done: the caller has to take the closing of the
        // connection as the end of the body.
        case Framing::UntilClose:
            body.append(rest);
            at += rest.size();
            return finish();
        case Framing::Done:
            // The extra bytes stay in pending, because `finish` cuts only up to `at`.
            if (!rest.empty())
                reader.leftover = true;
            return finish();
        }
    }
}

} // namespace quarnel::ai::http
