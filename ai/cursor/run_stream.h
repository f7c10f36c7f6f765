// ai/cursor/run_stream.h: reading one turn of an open Cursor Run: the service's envelopes become
// stream events and tool-use blocks, its other requests are answered on the same stream, and
// the reading stops at the turn's end, a pause for tool results, a cancel or an error.
// Turn's thread; the cancel flags may be set from any thread.
#pragma once

#include <expected>
#include <string_view>

#include "ai/cursor/run_errors.h"
#include "ai/protobuf.h"
#include "ai/provider/cursor_session.h"

namespace quarnel::ai::cursor {

inline constexpr size_t CURSOR_WIRE_CAP = 1048576;
inline constexpr size_t CURSOR_MESSAGE_CAP = 1048576;

// Any flag set means cancelled. `step` is the one send's stop flag (the answer ends where it
// is, as an HTTP/1.1 stream's does): the stream stops being read within a second of it.
struct CursorCancel {
    http::SharedFlag turn;
    http::SharedFlag session;
    http::SharedFlag step;
    bool set() const { return http::flag_is_set(turn) || http::flag_is_set(session) || http::flag_is_set(step); }
};

CursorErrorResult cursor_run_stream(provider::CursorSessionState& state, provider::CursorRunState& run,
                                    const CursorEventSink& sink, const CursorCancel& cancel);

// "Cursor: " and the decoder's fault name.
http::TransportError cursor_decode_failure(const ProtoError& error);

} // namespace quarnel::ai::cursor
