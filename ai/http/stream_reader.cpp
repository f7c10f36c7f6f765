// ai/http/stream_reader.cpp: reading a streamed answer and recording what its headers said.
#include "ai/http/streaming.h"

#include "ai/http/rate_limit_headers.h"
#include "ai/http/response_reader.h"
#include "ai/http/stall_io.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::ai::http {

using namespace std::chrono;

namespace {

// One byte more than is shown, so a capture longer than ERROR_SHOWN proves that the body went on
// and earns the "…".
constexpr size_t ERROR_CAPTURE = 4097;
constexpr size_t ERROR_SHOWN = 4096;

// A header holding nothing but white space counts as absent, so callers never store a blank
// identifier.
std::optional<std::string> trimmed_header(const HeaderList& headers, std::string_view name)
{
    const auto value = header_find(headers, name);
    if (!value || text::trim_unicode_white_space(*value).empty())
        return std::nullopt;
    return std::string(text::trim_unicode_white_space(*value));
}

// At most 4096 bytes of the body, cut back to a whole character, then "…" when longer.
std::string error_body_text(const std::string& captured)
{
    std::string text;
    if (captured.size() <= ERROR_SHOWN) {
        text::utf8_append_lossy(text, captured);
        return text;
    }
    // More than 4096 bytes are held here, so captured[cut] is a valid index. If a three-byte
    // character starts at 4095, byte 4096 is a continuation byte: cut moves to 4095, finds the
    // lead byte and stops. The back-off ends after three steps, so a long run of stray
    // continuation bytes cannot eat the text.
    size_t cut = ERROR_SHOWN;
    // Back off continuation bytes so a character split by the cut is dropped whole.
    while (cut > 0 && (static_cast<unsigned char>(captured[cut]) & 0xC0) == 0x80 && ERROR_SHOWN - cut < 3)
        --cut;
    text::utf8_append_lossy(text, std::string_view(captured).substr(0, cut));
    return text + "\xE2\x80\xA6";
}

// Runs once the read loop has ended by itself, even when the answer was cut short; the returns
// inside the loop skip it and leave the client's earlier values in place.
void record_answer(HttpClient& client, const ResponseReader& reader, const std::optional<std::string>& capture)
{
    client.rate_limits = rate_limit_snapshot_read(reader.headers);
    client.idle_since = steady_clock::now();
    // Cleared first, so a delay from an earlier answer cannot outlive it.
    client.retry_after_secs.reset();
    if (const auto retry = header_find(reader.headers, "retry-after")) {
        // Only a count of seconds is taken: a date, or a number above UINT32_MAX, leaves the delay
        // unset and lets the body search below run.
        const auto seconds = text::parse_u64(text::trim_unicode_white_space(*retry), text::LeadingPlus::allowed);
        if (seconds && *seconds <= UINT32_MAX)
            client.retry_after_secs = static_cast<uint32_t>(*seconds);
    }
    if (!client.retry_after_secs && capture) {
        client.retry_after_secs = error_body_delay_find(*capture, "\"retryDelay\"");
        if (!client.retry_after_secs)
            client.retry_after_secs = error_body_delay_find(*capture, "\"quotaResetDelay\"");
    }
    // Unlike the trace fields below, an answer without this header leaves the previously kept
    // value standing.
    if (client.kept_header_name)
        if (const auto value = header_find(reader.headers, *client.kept_header_name))
            client.kept_header_value = std::string(*value);
    client.trace_id = trimmed_header(reader.headers, "x-cloudaicompanion-trace-id");
    client.trace_link = trimmed_header(reader.headers, "x-goog-sherlog-link");
}

} // namespace

StreamOutcome http_read_stream_head(HttpClient& client, nanoseconds idle, std::optional<nanoseconds> first_byte,
                                    const StreamChunkSink& sink)
{
    if (client.read_buffer.size() != CLIENT_READ_BUFFER)
        client.read_buffer.assign(CLIENT_READ_BUFFER, 0);
    if (!client.connection)
        return StreamOutcome::failed(TransportError::network("the connection is closed"));
    const auto close = [&] { client.connection.reset(); };

    ResponseReader reader;
    reader.pending.reserve(8192);
    std::optional<std::string> capture;
    std::string decoded;
    bool received = false;
    bool complete = false;
    // The silence is counted from here, so time spent connecting and writing does not use up the
    // limit.
    StallWatch watch{.cancel = client.cancel, .stop = client.stop, .progress = steady_clock::now()};
    // Each turn reads; the idle limit, the flags and the metadata limits bound the turns.
    while (true) {
        // With a first-byte limit of 10 s and an idle limit of 300 s, the first read may wait 10 s
        // and later ones 300 s. A first-byte limit above the idle one is ignored.
        const bool first_limit = !received && first_byte && *first_byte <= idle;
        watch.limit = first_limit ? *first_byte : idle;
        auto got = connection_read_idle(*client.connection, client.read_buffer, watch);
        if (!got) {
            close();
            const bool timed_out = got.error().kind() == ErrorKind::TimedOut;
            TransportError error = TransportError::network(got.error().message());
            // The comparison is strict: when both limits are equal, the idle limit is taken to
            // have run out, and the outcome is Failed instead of Stale.
            if (!received && timed_out && first_byte && *first_byte < idle)
                return StreamOutcome::stale(std::move(error));
            if (received || timed_out)
                return StreamOutcome::failed(std::move(error));
            // An error other than a time-out before the first byte, such as a reset of a kept
            // connection, lets the caller resend.
            return StreamOutcome::stale(std::move(error));
        }
        if (*got == 0)
            break;
        // Bytes that arrive together with a flag are dropped unparsed; `complete` stays false, so
        // the connection is closed below.
        if (flag_is_set(client.cancel) || flag_is_set(client.stop)) {
            received = true;
            break;
        }
        received = true;
        reader.pending.append(reinterpret_cast<const char*>(client.read_buffer.data()), *got);
        const bool had_head = reader.head_done;
        decoded.clear();
        if (auto parsed = response_reader_parse(reader, decoded); !parsed) {
            close();
            return StreamOutcome::failed(parsed.error());
        }
        // Decided in the turn that finishes the head and before its body bytes are routed, so
        // error text arriving in the same read never reaches the sink.
        if (!had_head && reader.head_done && (reader.status < 200 || reader.status > 299))
            capture.emplace();
        if (!decoded.empty()) {
            if (capture) {
                // With 4000 bytes held, 97 more fit. The min keeps the unsigned subtraction from
                // wrapping. A full capture takes nothing more, yet reading goes on to the answer's
                // end so that the connection can still be kept.
                capture->append(decoded.substr(0, ERROR_CAPTURE - std::min(ERROR_CAPTURE, capture->size())));
            } else if (!sink(decoded) || flag_is_set(client.stop)) {
                // The rest of the answer is still unread, so this connection cannot carry another
                // request.
                close();
                return StreamOutcome::completed();
            }
        }
        if (reader.head_done && reader.framing == Framing::Done) {
            complete = true;
            break;
        }
    }

    record_answer(client, reader, capture);
    const auto connection_value = header_find(reader.headers, "connection");
    // Bytes after the answer would be read as the start of the next one: such a connection is
    // never kept.
    const bool keep = complete && !reader.leftover && !(connection_value && ascii_equal_nocase(*connection_value, "close"));
    if (!keep)
        close();
    // Tested before the framing, or a stream ended by a flag would be reported as a dropped
    // connection.
    if (!complete && (flag_is_set(client.cancel) || flag_is_set(client.stop)))
        return StreamOutcome::completed();
    if (reader.head_done) {
        // The status outranks a cut-off body: whatever was captured is still reported.
        if (capture)
            return StreamOutcome::failed(TransportError::http_status(reader.status, error_body_text(*capture)));
        if (complete || reader.framing == Framing::UntilClose)
            return StreamOutcome::completed();
        return StreamOutcome::failed(TransportError::network("the connection dropped in the middle of the answer"));
    }
    if (received)
        return StreamOutcome::failed(TransportError::network("the connection closed inside the answer's headers"));
    return StreamOutcome::stale(TransportError::network("the connection closed before an answer"));
}

} // namespace quarnel::ai::http
