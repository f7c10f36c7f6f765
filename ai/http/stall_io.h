// ai/http/stall_io.h: reads and writes on a connection whose socket time-outs are one second,
// looped under a stall limit and a cancel flag; a connection has one owner thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "ai/http/connection.h"

namespace quarnel::ai::http {

// What the loops share with their caller: the flag another thread may set, the instant a
// byte last moved (every read or write that moves one sets it), and the longest silence.
struct StallWatch {
    SharedFlag cancel;
    // The one send's stop flag (its reader ends the answer where it is): an idle read ends at
    // once for it as for `cancel`.
    SharedFlag stop;
    std::chrono::steady_clock::time_point progress = std::chrono::steady_clock::now();
    std::chrono::nanoseconds limit = std::chrono::seconds(120);
};

// One read; 0 is the end of the stream. TLS first finishes its handshake and pending records.
// A socket time-out is an error of kind TimedOut.
Result<size_t> connection_read(HttpConnection& connection, std::span<uint8_t> buffer);
// One write of what the connection takes now (for TLS: handed to the session, then one attempt
// to send its records, whose error the next call meets).
Result<size_t> connection_write(HttpConnection& connection, std::span<const uint8_t> bytes);
// Nothing for a plain socket; for TLS, every pending record is written.
Result<void> connection_flush(HttpConnection& connection);

// Reads until bytes come or the stream ends. A set cancel or stop flag reads as the end (0); silence
// reaching the limit is a TimedOut error "the provider sent nothing for {s} s: the stream is
// dropped".
Result<size_t> connection_read_idle(HttpConnection& connection, std::span<uint8_t> buffer, StallWatch& watch);

// Writes every byte, then flushes; fails when no byte moves for the limit or the flag is set.
HttpResult<void> h2_write_all(HttpConnection& connection, StallWatch& watch, std::span<const uint8_t> bytes);
// Fills the whole buffer; an early end is "truncated HTTP/2 frame" ("stopped during HTTP/2
// read" when the flag is set).
HttpResult<void> h2_read_exact(HttpConnection& connection, StallWatch& watch, std::span<uint8_t> buffer);

} // namespace quarnel::ai::http
