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

// Either flag set means cancelled.
struct CursorCancel {
    http::SharedFlag turn;
    http::SharedFlag session;
    bool set() const { return http::flag_is_set(turn) || http::flag_is_set(session); }
};

CursorErrorResult cursor_run_stream(provider::CursorSessionState& state, provider::CursorRunState& run,
                                    const CursorEventSink& sink, const CursorCancel& cancel);

// "Cursor: " and the decoder's fault name.
http::TransportError cursor_decode_failure(const ProtoError& error);

} // namespace quarnel::ai::cursor
